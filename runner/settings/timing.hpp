#pragma once
// Time thresholds per test kind, read from the TESTRUN_TIME_* variables, and the time forms.

#include <optional>
#include <string>

#include "runner/records/records.hpp"

namespace testrun {

struct TimeThreshold {
    Duration warn{};
    Duration critical{};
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

// Builds the options when either flag is set; a malformed variable fails on this thread.
std::optional<TestTimeOptions> read_time_options(bool report_time, bool ensure_time);

// One variable's threshold; nothing when it is unset or not valid text. Fails when malformed.
std::optional<TimeThreshold> read_threshold(const char* variable);

// "0.123s": an exec time with three decimals.
std::string format_exec_time(Duration d);
// "1.23s": a run's elapsed time with two decimals.
std::string format_elapsed(Duration d);

}  // namespace testrun
