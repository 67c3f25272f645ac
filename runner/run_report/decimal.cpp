#include "runner/run_report/decimal.hpp"

#include <array>
#include <charconv>

namespace testrun {

std::string shortest_decimal(double value) {
    // Fixed notation of the largest double needs 309 digits before the point; the shortest
    // round-trip form of the smallest needs about 330 after it.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

double seconds_of(Duration duration) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto rest = duration - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

}  // namespace testrun
