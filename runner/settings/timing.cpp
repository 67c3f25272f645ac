/*
 * Decides when a test counts as slow and prints durations. read_time_options gathers one threshold
 * per test kind from the environment, falling back to the defaults, and the resulting
 * TestTimeOptions then answers is_warn and is_critical for single tests. Parsing returns its
 * errors as text; read_threshold is the step that turns such an error into a failure.
 */
#include "runner/settings/timing.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "runner/settings/number_rules.hpp"
#include "testrun/failure.hpp"

namespace testrun {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr TimeThreshold threshold_ms(std::int64_t warn, std::int64_t critical) {
    return {milliseconds(warn), milliseconds(critical)};
}

// Any u64 millisecond count is accepted, but a Duration holds only about 292 years; a limit
// that long is never reached, so saturating keeps every comparison right.
Duration saturated_milliseconds(std::uint64_t ms) {
    // The conversion to milliseconds rounds towards zero, so a count up to max_ms converts back to
    // a Duration without overflowing.
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(Duration::max()).count());
    if (ms > max_ms) {
        return Duration::max();
    }
    return milliseconds(static_cast<std::int64_t>(ms));
}

double as_seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// Unknown leaves the switch by break and shares the final return with any value outside the
// enumerators. TestTimeOptions::threshold relies on that for kinds without a variable of their
// own.
TimeThreshold default_threshold(TestKind kind) {
    switch (kind) {
        case TestKind::Unit:
            return threshold_ms(50, 100);
        case TestKind::Integration:
        case TestKind::Doc:
            return threshold_ms(500, 1000);
        case TestKind::Unknown:
            break;
    }
    return {seconds(60), seconds(120)};
}

TimeThreshold TestTimeOptions::threshold(TestKind kind) const {
    switch (kind) {
        case TestKind::Unit:
            return unit;
        case TestKind::Integration:
            return integration;
        case TestKind::Doc:
            return doc;
        case TestKind::Unknown:
            break;
    }
    return default_threshold(TestKind::Unknown);
}

bool TestTimeOptions::is_warn(const TestDescriptor& desc, Duration exec_time) const {
    // Reaching the threshold is enough: with the defaults, a unit test that takes exactly 50 ms
    // gets the warning, and at 100 ms it is critical as well.
    return exec_time >= threshold(desc.kind).warn;
}

bool TestTimeOptions::is_critical(const TestDescriptor& desc, Duration exec_time) const {
    return exec_time >= threshold(desc.kind).critical;
}

Expected<TimeThreshold, std::string> parse_threshold(std::string_view variable,
                                                     std::string_view value) {
    // Splits at the first comma only. In "1,2,3" the second part is "2,3", which parse_unsigned
    // refuses. Blanks are refused too, so "500, 2000" is malformed.
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) {
        return Unexpected(fmt::format(
            "Duration variable {} expected to have 2 numbers separated by comma, but got {}",
            variable, value));
    }
    // Used for every parse_unsigned error, so an empty part or a number beyond 64 bits gets this
    // same wording, with the part quoted as written.
    const auto not_a_number = [&](std::string_view part) {
        return Unexpected(
            fmt::format("Duration value in variable {} is expected to be a number, but got {}",
                        variable, part));
    };
    const std::string_view warn_text = value.substr(0, comma);
    const std::string_view critical_text = value.substr(comma + 1);
    const auto warn = parse_unsigned(warn_text);
    if (!warn) {
        return not_a_number(warn_text);
    }
    const auto critical = parse_unsigned(critical_text);
    if (!critical) {
        return not_a_number(critical_text);
    }
    // The raw counts are compared before saturation, since two different huge values would both
    // become Duration::max() and hide a wrong order. Equal values are accepted.
    if (*warn > *critical) {
        return Unexpected(
            std::string("Test execution warn time should be less or equal to the critical time"));
    }
    return TimeThreshold{saturated_milliseconds(*warn), saturated_milliseconds(*critical)};
}

std::optional<TimeThreshold> read_threshold(const char* variable, const EnvLookup& env) {
    const auto value = env(variable);
    if (!value) {
        return std::nullopt;
    }
    auto threshold = parse_threshold(variable, *value);
    if (!threshold) {
        // The dereference below relies on fail not returning, as there is no threshold to read
        // after an error.
        fail(std::move(threshold).error());
    }
    return *threshold;
}

std::optional<TestTimeOptions> read_time_options(bool report_time, bool ensure_time,
                                                 const EnvLookup& env) {
    // With neither flag set the variables are not read at all, so a malformed one goes unnoticed.
    if (!report_time && !ensure_time) {
        return std::nullopt;
    }
    TestTimeOptions options;
    // Only ensure_time sets this; report_time alone loads the same thresholds but leaves it false.
    options.error_on_excess = ensure_time;
    options.unit = read_threshold(kTimeUnitVar, env).value_or(default_threshold(TestKind::Unit));
    options.integration =
        read_threshold(kTimeIntegrationVar, env).value_or(default_threshold(TestKind::Integration));
    options.doc = read_threshold(kTimeDocVar, env).value_or(default_threshold(TestKind::Doc));
    return options;
}

// The two formats differ only in precision: 1234 ms reads "1.234s" here and "1.23s" from
// format_elapsed.
std::string format_exec_time(Duration d) {
    return fmt::format("{:.3f}s", as_seconds(d));
}

std::string format_elapsed(Duration d) {
    return fmt::format("{:.2f}s", as_seconds(d));
}

}  // namespace testrun
