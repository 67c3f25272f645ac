/*
 * Chooses the colour back-end for standard output by trying each in turn; a null result makes
 * ReportOutput::open_stdout fall back to plain text.
 */
#include "runner/run_report/terminal/color_terminal.hpp"

#include "runner/platform/terminal.hpp"
#include "runner/run_report/report_output.hpp"
#include "runner/run_report/terminal/console_terminal.hpp"
#include "runner/run_report/terminal/terminfo_terminal.hpp"
#include "runner/settings/env_variables.hpp"

namespace testrun {

std::unique_ptr<ColorTerminal> open_stdout_terminal() {
    if (auto terminal = open_terminfo_terminal(terminfo::LookupEnvironment::from(env_text),
                                               make_buffered_sink(make_stdout_sink()))) {
        return terminal;
    }
    if (platform::has_console_attributes()) {
        // Colour is set here by a console call, not by bytes in the output, so there is no
        // sequence to gather with its word.
        return std::make_unique<console::ConsoleTerminal>(console::make_stdout_console(),
                                                          make_stdout_sink());
    }
    return nullptr;
}

}  // namespace testrun
