#pragma once
// The process-wide failure reporter: composes the failure report and writes it to the failing
// thread's capture, or to standard error when none is active. Reports of different threads
// never interleave.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runner/checks/failure_record.hpp"
#include "runner/checks/failure_reporting.hpp"
#include "runner/settings/env_variables.hpp"
#include "testrun/failure.hpp"

namespace testrun {

using FailureReporter = std::function<void(const FailureInfo&)>;

// The reporter every failure goes through unless replaced.
void default_failure_reporter(const FailureInfo& info);
// Replaces the reporter (a wrapper may call default_failure_reporter); null restores the default.
void set_failure_reporter(FailureReporter reporter);

// The report text without its backtrace part:
// "\nthread '{name}' ({id}) panicked at {file}:{line}:{column}:\n{message}\n".
std::string compose_failure_head(std::string_view thread_name, std::uint64_t thread_id,
                                 Location where, std::string_view message);

// Whether `output` still holds the record's report where the record places it: a capture past
// its limit leaves out the middle of a test's output, and what comes after moves up.
bool report_stands_at(std::string_view output, const FailureRecord& record);

enum class BacktraceStyle { Off, Short, Full };
// From TESTRUN_BACKTRACE: unset or "0" off, "full" full, else short.
BacktraceStyle read_backtrace_style(const EnvLookup& env);
// The process's style, read once.
BacktraceStyle backtrace_style();

// The backtrace part of a report for `style`; with Off, the one-line hint when `with_hint`.
std::string backtrace_part(BacktraceStyle style, bool with_hint);

// The failing thread's capture goes to standard output and the thread stops capturing: used
// before a report that ends the process, so the test's own output is shown first.
void flush_capture_to_stdout() noexcept;

}  // namespace testrun
