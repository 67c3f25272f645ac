/*
 * Returns the tool's path from a macro without which the build stops.
 */
#include "race/tool_path.hpp"

#ifndef RACE_VASK_TOOL
#error "RACE_VASK_TOOL must name the vask executable the check is built against"
#endif

namespace race {

std::filesystem::path tool_path() {
    return RACE_VASK_TOOL;
}

}  // namespace race
