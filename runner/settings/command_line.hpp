#pragma once
// Turning the process's arguments and the runner's variables into RunSettings.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/settings/env_variables.hpp"
#include "runner/settings/run_settings.hpp"

namespace testrun {

// -h or --help was given: the caller writes `text` to standard output with one write.
struct HelpRequested {
    std::string text;
};

// The command line was refused: the caller writes "error: {message}\n" to standard error and
// ends the process with status 101.
struct CommandLineError {
    std::string message;
};

using ParseOutcome = std::variant<RunSettings, HelpRequested, CommandLineError>;

// Receives the deprecation warning, which parsing writes itself once every setting is accepted.
using WarningSink = std::function<void(std::string_view)>;

// Writes to standard error without a line break; a failed write is ignored.
void write_warning_to_stderr(std::string_view text);

// `args` is the whole argument list, the program path first (the list may be empty). Variables
// come from `env`, and only where an option leaves them a say. A malformed shuffle-seed or
// time-threshold variable fails on this thread through the failure report.
ParseOutcome parse_command_line(const std::vector<std::string>& args,
                                const EnvLookup& env = env_text,
                                const WarningSink& warn = write_warning_to_stderr);

}  // namespace testrun
