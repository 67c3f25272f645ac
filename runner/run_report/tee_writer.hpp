#pragma once
// One report writer that hands every event to two others: the console report the settings chose
// and a second report for a file.

#include <memory>

#include "runner/run_report/report_writer.hpp"

namespace testrun {

// `first` sees each event before `second`. A writer whose write fails (a console on a full disk,
// or whose reader is gone) gets no further events, and its IoError waits until the other writer
// has ended its report: the file's copy stays whole when the console fails, and the other way
// round. The operation that ends the report (run_end, list_end) then throws the first error;
// when both writers have failed, the operation throws at once. The run's verdict is the first
// writer's.
std::unique_ptr<ReportWriter> make_tee_writer(std::unique_ptr<ReportWriter> first,
                                              std::unique_ptr<ReportWriter> second);

}  // namespace testrun
