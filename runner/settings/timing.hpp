#pragma once
// Time thresholds per test kind, read from the TESTRUN_TIME_* variables, and the time forms.

#include <optional>
#include <string>
#include <string_view>

#include "runner/settings/env_variables.hpp"
#include "testrun/expected.hpp"
#include "testrun/records.hpp"

namespace testrun {

struct TimeThreshold {
    Duration warn{};
    Duration critical{};

    friend bool operator==(const TimeThreshold&, const TimeThreshold&) = default;
};

struct TestTimeOptions {
    bool error_on_excess = false;  // --ensure-time
    TimeThreshold unit;
    TimeThreshold integration;
    TimeThreshold doc;

    // The kind's threshold; unknown-kind tests get the fixed 60 s / 120 s.
    TimeThreshold threshold(TestKind kind) const;
    bool is_warn(const TestDescriptor& desc, Duration exec_time) const;
    bool is_critical(const TestDescriptor& desc, Duration exec_time) const;
};

// The threshold a kind has when its variable is not set.
TimeThreshold default_threshold(TestKind kind);

// Builds the options when either flag is set, reading the unit, integration and doc variables
// in that order; a malformed variable fails on this thread.
std::optional<TestTimeOptions> read_time_options(bool report_time, bool ensure_time,
                                                 const EnvLookup& env = env_text);

// One variable's threshold; nothing when it is unset or not valid text. Fails when malformed.
std::optional<TimeThreshold> read_threshold(const char* variable, const EnvLookup& env = env_text);

// "WARN_MS,CRITICAL_MS" read as a threshold, or the failure message that names `variable`.
// Millisecond counts too large for a Duration are held as Duration::max().
Expected<TimeThreshold, std::string> parse_threshold(std::string_view variable,
                                                     std::string_view value);

// "0.123s": an exec time with three decimals.
std::string format_exec_time(Duration d);
// "1.23s": a run's elapsed time with two decimals.
std::string format_elapsed(Duration d);

}  // namespace testrun
