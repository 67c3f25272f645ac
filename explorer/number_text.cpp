/*
 * Strict number parsing: text counts only when all of it is one number in range, and otherwise the
 * result is empty.
 */
#include "explorer/number_text.hpp"

#include <charconv>
#include <cmath>

namespace explorer {

namespace {

// The value when `text` is one whole number of type Number, and nothing else.
template <class Number>
std::optional<Number> parse_all(std::string_view text) {
    Number value{};
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, so "12x" fails although from_chars reads the 12.
    if (text.empty() || problem != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_whole(std::string_view text) {
    return parse_all<std::uint64_t>(text);
}

std::optional<double> parse_milliseconds(std::string_view text, double most) {
    const std::optional<double> value = parse_signed_milliseconds(text, most);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_signed_milliseconds(std::string_view text, double most) {
    const std::optional<double> value = parse_all<double>(text);
    // from_chars accepts "inf" and "nan". NaN would pass the comparison with `most`, hence the
    // separate test. The limit holds on both sides of zero.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > most) {
        return std::nullopt;
    }
    return value;
}

}  // namespace explorer
