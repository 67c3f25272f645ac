/*
 * Reads the lists of sweep points and works out the plan of each run. --delays and --resume share
 * one parser, parse_points, steered by a PointSyntax. plan_run depends on its arguments alone and
 * keeps no generator state, so runs can be planned in any order or on different shards and still
 * agree. plan_resume builds a plan for one given moment, without jitter.
 */
#include "explorer/sweep.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "explorer/number_text.hpp"

namespace explorer {

namespace {

constexpr double kLongestMs = 60'000;
constexpr std::size_t kMostPoints = 10'000;

// How one option reads its points; the texts go into its error messages.
struct PointSyntax {
    std::string_view option;  // "--delays"
    std::string_view what;    // "a delay", for one bad item
    std::string_view plural;  // "delays", for a range too long
    std::string_view bounds;  // "LOW <= HIGH <= 60000", for a bad range
    // Besides allowing values below 0, this makes range_dash read a leading minus as a sign.
    bool negative = false;
};

constexpr PointSyntax kDelaySyntax{"--delays", "a delay", "delays", "LOW <= HIGH <= 60000"};
constexpr PointSyntax kResumeSyntax{"--resume", "a moment", "moments",
                                    "-60000 <= LOW <= HIGH <= 60000", true};

std::optional<double> parse_point(std::string_view text, const PointSyntax& syntax) {
    return syntax.negative ? parse_signed_milliseconds(text, kLongestMs)
                           : parse_milliseconds(text, kLongestMs);
}

// Where LOW ends in LOW-HIGH; nothing for a list. A leading minus belongs to a negative LOW.
std::size_t range_dash(std::string_view text, const PointSyntax& syntax) {
    if (text.find(',') != std::string_view::npos) {
        return std::string_view::npos;
    }
    // In "-4-4:0.5" the search from position 1 finds the second dash, at 2. A lone "-2" has no
    // such dash and becomes a list of one point.
    return syntax.negative && !text.empty() ? text.find('-', 1) : text.find('-');
}

std::optional<std::vector<double>> parse_range(std::string_view text, std::size_t dash,
                                               const PointSyntax& syntax, std::string& error) {
    const std::size_t colon = text.find(':');
    const auto low = parse_point(text.substr(0, dash), syntax);
    // Without a colon the length wraps to a huge value and substr stops at the end of the text.
    const auto high = parse_point(text.substr(dash + 1, colon - dash - 1), syntax);
    // The step is read unsigned for both options, so a negative one is refused even for --resume.
    const auto step = colon == std::string_view::npos
                          ? std::optional<double>(1)
                          : parse_milliseconds(text.substr(colon + 1), kLongestMs);
    if (!low || !high || !step || *step <= 0 || *high < *low) {
        error = fmt::format(
            "\"{}\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, {}, STEP above "
            "0",
            text, syntax.bounds);
        return std::nullopt;
    }
    // Checked before any point is stored, which bounds the loop below. "0-9999" has the quotient
    // 9999 and gives 10000 points; "0-10000" is refused.
    if ((*high - *low) / *step >= kMostPoints) {
        error = fmt::format("\"{}\" holds more than {} {}", text, kMostPoints, syntax.plural);
        return std::nullopt;
    }
    std::vector<double> points;
    for (std::size_t i = 0;; ++i) {
        // Multiplied out from LOW each time, so that rounding errors do not add up along the
        // range.
        const double point = *low + static_cast<double>(i) * *step;
        // The margin keeps HIGH when rounding lands just above it: in 0-0.3:0.1 the last point
        // comes out as 0.30000000000000004. A step that misses HIGH stops short: 0-5:2 gives 0, 2,
        // 4.
        if (point > *high + 1e-9) {
            break;
        }
        points.push_back(point);
    }
    return points;
}

std::optional<std::vector<double>> parse_points(std::string_view text, const PointSyntax& syntax,
                                                std::string& error) {
    if (const std::size_t dash = range_dash(text, syntax); dash != std::string_view::npos) {
        return parse_range(text, dash, syntax, error);
    }
    std::vector<double> points;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        const auto point = parse_point(item, syntax);
        if (!point) {
            error = fmt::format("\"{}\" in {} is not {}: use milliseconds from {} to 60000", item,
                                syntax.option, syntax.what, syntax.negative ? "-60000" : "0");
            return std::nullopt;
        }
        points.push_back(*point);
        if (comma == std::string_view::npos) {
            return points;
        }
        start = comma + 1;
    }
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
    // The index is mixed before it meets the seed, so that neighbouring runs get unrelated
    // numbers; `which` then separates the draws within a run.
    const std::uint64_t bits = mix(mix(seed ^ mix(index)) + which);
    // Keeps the top 53 bits, as many as a double holds exactly, so the result cannot round up to
    // 1.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// A negative resume moment is carried out as a hook delay.
void set_resume(RunPlan& plan, double nominal_ms, double jitter_ms) {
    plan.nominal_resume_ms = nominal_ms;
    plan.resume_ms = nominal_ms + jitter_ms;
    plan.nominal_delay_ms = std::max(0.0, -nominal_ms);
    // Taken from the jittered moment, so jitter may cross zero: nominal 0 with jitter -0.4 gives a
    // hook delay of 0.4, while the nominal delay stays 0.
    plan.delay_ms = std::max(0.0, -*plan.resume_ms);
}

}  // namespace

std::string_view axis_name(Axis axis) {
    return axis == Axis::HookDelay ? "delay" : "resume";
}

std::optional<std::vector<double>> parse_delays(std::string_view text, std::string& error) {
    return parse_points(text, kDelaySyntax, error);
}

std::optional<std::vector<double>> parse_resumes(std::string_view text, std::string& error) {
    return parse_points(text, kResumeSyntax, error);
}

std::string points_text(const std::vector<double>& points) {
    // fmt prints a double in the shortest form that reads back as the same value, so the points
    // are not rounded.
    return fmt::format("{}", fmt::join(points, ","));
}

// The sweep needs at least one point and one fault, as both sizes are divisors. Points change
// fastest: with 3 points and 2 faults, index 4 takes point 4 % 3 = 1 and fault 4 / 3 = 1, and the
// pairs repeat after 6 runs.
RunPlan plan_run(const Sweep& sweep, std::uint64_t seed, std::uint64_t index, double jitter_ms) {
    const std::uint64_t point_count = sweep.points_ms.size();
    RunPlan plan;
    plan.index = index;
    plan.fault = sweep.faults[(index / point_count) % sweep.faults.size()];
    plan.linger_ms = sweep.linger_ms;
    const double nominal = sweep.points_ms[index % point_count];
    // jitter_ms is the full width of the spread: 1 gives offsets from -0.5 up to just below 0.5.
    const double jitter = (draw(seed, index, 0) - 0.5) * jitter_ms;
    if (sweep.axis == Axis::ListenerResume) {
        set_resume(plan, nominal, jitter);
    } else {
        plan.nominal_delay_ms = nominal;
        // A hook delay cannot be negative, so jitter around a point near 0 is cut off there.
        plan.delay_ms = std::max(0.0, nominal + jitter);
    }
    if (plan.fault.kind == FaultKind::Kill) {
        // Uses draw number 1, as jitter has taken number 0; sharing a number would tie the kill
        // moment to the jitter.
        plan.kill_at_ms = plan.fault.random_moment ? draw(seed, index, 1) * kRandomKillRangeMs
                                                   : plan.fault.milliseconds;
    }
    return plan;
}

RunPlan plan_resume(std::uint64_t index, double resume_ms, double linger_ms) {
    RunPlan plan;
    plan.index = index;
    plan.linger_ms = linger_ms;
    set_resume(plan, resume_ms, 0);
    return plan;
}

}  // namespace explorer
