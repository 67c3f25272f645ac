// race_explorer: runs the stream-and-hook race of a vask tool many times, over a sweep of hook
// delays and under faults, and checks that every run delivered its message exactly once.

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "explorer/exploration.hpp"
#include "explorer/options.hpp"
#include "explorer/tool_path.hpp"

namespace {

constexpr int kUsageStatus = 2;

int run(const explorer::Command& command) {
    if (std::holds_alternative<explorer::ShowHelp>(command)) {
        std::cout << explorer::help_text(explorer::built_in_tool());
        return 0;
    }
    if (const auto* merge = std::get_if<explorer::MergeOptions>(&command)) {
        return explorer::merge(*merge);
    }
    const auto& options = std::get<explorer::ExploreOptions>(command);
    explorer::use_tool(options.tool);
    return explorer::explore(options);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = explorer::parse_command_line(arguments, explorer::built_in_tool());
    if (const auto* usage = std::get_if<explorer::UsageError>(&parsed)) {
        std::cerr << "race_explorer: error: " << usage->message
                  << "\nTry 'race_explorer --help' for the options.\n";
        return kUsageStatus;
    }
    return run(std::get<explorer::Command>(parsed));
}
