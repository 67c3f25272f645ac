#pragma once
// One report writer that hands every event to two others: the console report the settings chose
// and a second report for a file.

#include <memory>

#include "runner/run_report/report_writer.hpp"

namespace testrun {

// `first` sees each event before `second`; an IoError of either ends the operation there. The
// run's verdict is the first writer's.
std::unique_ptr<ReportWriter> make_tee_writer(std::unique_ptr<ReportWriter> first,
                                              std::unique_ptr<ReportWriter> second);

}  // namespace testrun
