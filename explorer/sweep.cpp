#include "explorer/sweep.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "explorer/number_text.hpp"

namespace explorer {

namespace {

constexpr double kLongestDelayMs = 60'000;
constexpr std::size_t kMostDelays = 10'000;

std::optional<std::vector<double>> parse_range(std::string_view text, std::string& error) {
    const std::size_t dash = text.find('-');
    const std::size_t colon = text.find(':');
    const auto low = parse_milliseconds(text.substr(0, dash), kLongestDelayMs);
    const auto high = parse_milliseconds(text.substr(dash + 1, colon - dash - 1), kLongestDelayMs);
    const auto step = colon == std::string_view::npos
                          ? std::optional<double>(1)
                          : parse_milliseconds(text.substr(colon + 1), kLongestDelayMs);
    if (!low || !high || !step || *step <= 0 || *high < *low) {
        error = fmt::format(
            "\"{}\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, LOW <= HIGH "
            "<= 60000, STEP above 0",
            text);
        return std::nullopt;
    }
    if ((*high - *low) / *step >= kMostDelays) {
        error = fmt::format("\"{}\" holds more than {} delays", text, kMostDelays);
        return std::nullopt;
    }
    std::vector<double> delays;
    for (std::size_t i = 0;; ++i) {
        const double delay = *low + static_cast<double>(i) * *step;
        if (delay > *high + 1e-9) {
            break;
        }
        delays.push_back(delay);
    }
    return delays;
}

// SplitMix64: a well-mixed 64-bit value from any input, the same on every platform.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// A number in [0, 1) from the seed, the run and which draw of that run it is.
double draw(std::uint64_t seed, std::uint64_t index, std::uint64_t which) {
    const std::uint64_t bits = mix(mix(seed ^ mix(index)) + which);
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

std::optional<std::vector<double>> parse_delays(std::string_view text, std::string& error) {
    if (text.find('-') != std::string_view::npos) {
        return parse_range(text, error);
    }
    std::vector<double> delays;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        const auto delay = parse_milliseconds(item, kLongestDelayMs);
        if (!delay) {
            error = fmt::format(
                "\"{}\" in --delays is not a delay: use milliseconds from 0 to 60000", item);
            return std::nullopt;
        }
        delays.push_back(*delay);
        if (comma == std::string_view::npos) {
            return delays;
        }
        start = comma + 1;
    }
}

std::string delays_text(const std::vector<double>& delays) {
    return fmt::format("{}", fmt::join(delays, ","));
}

std::vector<double> sweep_around(double stream_delivery_ms) {
    const double highest = std::max(2.0, std::ceil(2 * stream_delivery_ms));
    const double step = std::max(1.0, std::ceil(highest / 10));
    std::vector<double> delays;
    for (double delay = 0; delay <= highest; delay += step) {
        delays.push_back(delay);
    }
    return delays;
}

RunPlan plan_run(const Sweep& sweep, std::uint64_t seed, std::uint64_t index, double jitter_ms) {
    const std::uint64_t delay_count = sweep.delays_ms.size();
    RunPlan plan;
    plan.index = index;
    plan.nominal_delay_ms = sweep.delays_ms[index % delay_count];
    plan.fault = sweep.faults[(index / delay_count) % sweep.faults.size()];
    plan.linger_ms = sweep.linger_ms;
    const double jitter = (draw(seed, index, 0) - 0.5) * jitter_ms;
    plan.delay_ms = std::max(0.0, plan.nominal_delay_ms + jitter);
    if (plan.fault.kind == FaultKind::Kill) {
        plan.kill_at_ms = plan.fault.random_moment ? draw(seed, index, 1) * kRandomKillRangeMs
                                                   : plan.fault.milliseconds;
    }
    return plan;
}

}  // namespace explorer
