#pragma once
// The explorer takes the tool's path at run time; the race check's pieces ask for it through
// race::tool_path(), which the explorer defines to return the chosen one.

#include <filesystem>

namespace explorer {

// The tool the race check was built with.
std::filesystem::path built_in_tool();

// Chooses the tool for every run; called once, before the first run starts.
void use_tool(std::filesystem::path tool);

}  // namespace explorer
