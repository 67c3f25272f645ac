#pragma once

#include <filesystem>

namespace race {

// The absolute path of the vask executable this check drives, fixed when the program is built
// (each check program is built against its own tool).
std::filesystem::path tool_path();

}  // namespace race
