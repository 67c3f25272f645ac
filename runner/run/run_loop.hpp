#pragma once
// The run: selection, order, the sequential or parallel loop, benchmarks, the report events,
// the tally and the log file.

#include <memory>
#include <span>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/settings/run_settings.hpp"
#include "testrun/records.hpp"

namespace testrun {

// Runs the selected tests; true when none failed. Throws IoError when a report or log write
// fails (the run ends there). Failures of the runner itself (a worker that cannot be started,
// a bad threads variable) fail on this thread. When `junit_copy` is given, the run's JUnit
// document is written to it as well, whatever the console report is. When `observer` is given,
// it gets every report event after the reports do (as a second writer of make_tee_writer): for
// a program that follows a run's events itself, such as a test of what the writers are handed.
bool run_tests(std::span<const TestDescriptor> entries, const RunSettings& settings,
               std::unique_ptr<ByteSink> junit_copy = nullptr,
               std::unique_ptr<ReportWriter> observer = nullptr);

}  // namespace testrun
