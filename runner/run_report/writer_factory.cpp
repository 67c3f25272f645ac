/*
 * Chooses the report writer for a run or a listing and hands it the output it will own. A run
 * first settles its console style, because colour decides how standard output is opened, and then
 * switches on the format. A listing uses a plain sink and a default style.
 */
#include "runner/run_report/writer_factory.hpp"

#include <utility>

#include "runner/run_report/json_writer.hpp"
#include "runner/run_report/junit_writer.hpp"
#include "runner/run_report/pretty_writer.hpp"
#include "runner/run_report/report_output.hpp"
#include "runner/run_report/terse_writer.hpp"

namespace testrun {

// Always and Never ignore the other two arguments; Auto needs both. On a terminal with capture
// turned off, Auto gives false while Always still gives true.
bool report_colour_on(ColorChoice choice, bool capture_on, bool stdout_is_tty) {
    switch (choice) {
        case ColorChoice::Always:
            return true;
        case ColorChoice::Never:
            return false;
        case ColorChoice::Auto:
            break;
    }
    return capture_on && stdout_is_tty;
}

// The terminal's description is read only when a report will colour its words; without colour
// the report's bytes are the same either way.
std::unique_ptr<ReportWriter> make_run_writer(const RunSettings& settings, bool multi_threaded,
                                              std::size_t name_width) {
    const ConsoleStyle style{
        report_colour_on(settings.color, !settings.no_capture, stdout_is_terminal()),
        multi_threaded, name_width};
    ReportOutput output =
        style.colour ? ReportOutput::open_stdout() : ReportOutput(make_stdout_sink());
    // Each case returns, so `output` is moved from just once. The JSON and JUnit writers take no
    // style, so thread count and name width do not reach them.
    switch (settings.format) {
        case ReportFormat::Pretty:
            return std::make_unique<PrettyReportWriter>(std::move(output), style, settings.timing);
        case ReportFormat::Terse:
            return std::make_unique<TerseReportWriter>(std::move(output), style);
        case ReportFormat::Json:
            return std::make_unique<JsonReportWriter>(std::move(output));
        case ReportFormat::Junit:
            return std::make_unique<JunitReportWriter>(std::move(output));
    }
    // Reached only if `format` holds a value outside the cases above; it gives such a value the
    // pretty report.
    return std::make_unique<PrettyReportWriter>(std::move(output), style, settings.timing);
}

std::unique_ptr<ReportWriter> make_list_writer(ReportFormat format) {
    ReportOutput output(make_stdout_sink());
    const ConsoleStyle plain{};
    switch (format) {
        case ReportFormat::Terse:
            return std::make_unique<TerseReportWriter>(std::move(output), plain);
        case ReportFormat::Json:
            return std::make_unique<JsonReportWriter>(std::move(output));
        case ReportFormat::Pretty:
        case ReportFormat::Junit:
            // JUnit has no listing form here, so it leaves the switch with Pretty and shares the
            // return below.
            break;
    }
    // No time options are passed, since a listing runs no tests that could be timed.
    return std::make_unique<PrettyReportWriter>(std::move(output), plain, std::nullopt);
}

}  // namespace testrun
