/*
 * Keeps one process-wide tool path, which starts as the built-in one, can be replaced through
 * use_tool, and is handed to the race check whenever it asks.
 */
#include "explorer/tool_path.hpp"

#include "race/tool_path.hpp"

#ifndef RACE_VASK_TOOL
#error "RACE_VASK_TOOL must name the vask executable the race check is built against"
#endif

namespace {

std::filesystem::path g_tool = RACE_VASK_TOOL;

}  // namespace

namespace explorer {

std::filesystem::path built_in_tool() {
    return RACE_VASK_TOOL;
}

void use_tool(std::filesystem::path tool) {
    g_tool = std::move(tool);
}

}  // namespace explorer

namespace race {

std::filesystem::path tool_path() {
    return g_tool;
}

}  // namespace race
