#pragma once
// Where a raised failure is reported. The failure reporter writes through thread names and
// backtraces, which sit on floors above the checks (runner/failure_report/), so it installs
// itself here as the program starts; raising a failure only calls what is installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/checks/failure_record.hpp"
#include "testrun/failure.hpp"

namespace testrun {

// What the reporter tells of the report it wrote, for the failure's record.
struct ReportFacts {
    std::string thread_name;
    std::uint64_t thread_id = 0;
    std::optional<ReportPlace> place;  // where it went into the failing thread's capture
};

struct FailureInfo {
    const FailurePayload& payload;
    Location location;
    bool can_unwind = true;
    bool no_backtrace = false;
    // Filled by a reporter that writes the report, when not null.
    ReportFacts* facts = nullptr;
};

struct FailureReporting {
    // Composes and writes the report of a failure being raised.
    void (*report)(const FailureInfo& info) = nullptr;
    // For a failure that was reported into the capture and then could not unwind: the captured
    // output goes to standard output without that report, then the report to standard error,
    // where reports of failures that end the process belong.
    void (*flush_capture_then_report)(const Failure& failure) noexcept = nullptr;
};

// Called by the reporter once, before main; a failure raised before that (or in a program
// without the reporter) gets a bare "panicked at" report on standard error.
void install_failure_reporting(FailureReporting reporting) noexcept;

// Hands a failure to the installed reporter.
void run_failure_reporter(const FailureInfo& info);
void flush_capture_then_report(const Failure& failure) noexcept;

// Writes all of `text` to standard error, ignoring failures (used where nothing else is left).
void write_stderr(std::string_view text) noexcept;

}  // namespace testrun
