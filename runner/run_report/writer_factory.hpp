#pragma once
// Creating the report writer for a run or a listing.

#include <cstddef>
#include <memory>

#include "runner/run_report/report_writer.hpp"
#include "runner/settings/run_settings.hpp"

namespace testrun {

// For a run: format, colour choice and time options from `settings`; writes to standard output.
// `multi_threaded` is whether the run's thread count is above 1; `name_width` is the longest
// name among the registered Benchmark entries (0 when none).
std::unique_ptr<ReportWriter> make_run_writer(const RunSettings& settings, bool multi_threaded,
                                              std::size_t name_width);

// For a listing: pretty and junit list through the pretty writer; never coloured.
std::unique_ptr<ReportWriter> make_list_writer(ReportFormat format);

// Whether a run's console report colours: always, never, or (auto) when output is captured and
// standard output is an interactive terminal, since uncaptured test output would mix with it.
bool report_colour_on(ColorChoice choice, bool capture_on, bool stdout_is_tty);

}  // namespace testrun
