#pragma once
// What raising a failure needs from the failure reporter. The reporter writes through output
// capture and thread names, so it sits above them (runner/failure_report/, which defines these);
// capture and threads raise failures themselves, so failures only declare what they call.

#include <string_view>

#include "testrun/failure.hpp"

namespace testrun {

struct FailureInfo {
    const FailurePayload& payload;
    Location location;
    bool can_unwind = true;
    bool no_backtrace = false;
};

// Hands a failure to the reporter in place (the default one, or a replacement).
void run_failure_reporter(const FailureInfo& info);

// Writes all of `text` to standard error, ignoring failures (used where nothing else is left).
void write_stderr(std::string_view text) noexcept;

// For a failure that was reported into the capture and then could not unwind: the captured
// output goes to standard output without that report, then the report to standard error, where
// reports of failures that end the process belong.
void flush_capture_then_report(const Failure& failure) noexcept;

}  // namespace testrun
