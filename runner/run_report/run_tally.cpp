/*
 * Formats benchmark figures as text; bench_summary passes the median and the spread through
 * group_thousands and pads the median to 14 columns.
 */
#include "runner/run_report/run_tally.hpp"

#include <cmath>

#include <fmt/format.h>

namespace testrun {

std::string group_thousands(double value) {
    std::string out;
    bool grouped = false;
    double rest = value;
    // For 1234567.891 power 9 adds nothing, 6 adds "1,", 3 adds "234," and 0 adds "567.89".
    for (int power : {9, 6, 3, 0}) {
        const double base = std::pow(10.0, power);
        if (power == 0) {
            // Once grouped, zeros are kept: width 6 covers three digits, the point and two
            // decimals, so 1005 gives "1,005.00".
            out += grouped ? fmt::format("{:06.2f}", rest) : fmt::format("{:.2f}", rest);
        } else if (grouped || rest / base >= 1) {
            const auto quotient = static_cast<unsigned long long>(rest / base);
            out += grouped ? fmt::format("{:03},", quotient) : fmt::format("{},", quotient);
            grouped = true;
        }
        rest = std::fmod(rest, base);
    }
    return out;
}

std::string bench_summary(const BenchSamples& samples) {
    std::string text = fmt::format("{:>14} ns/iter (+/- {})", group_thousands(samples.median),
                                   group_thousands(samples.max - samples.min));
    if (samples.mb_per_second != 0) {
        text += fmt::format(" = {} MB/s", samples.mb_per_second);
    }
    return text;
}

}  // namespace testrun
