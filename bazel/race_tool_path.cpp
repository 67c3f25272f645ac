// The race check's tool path under Bazel. The stand-in tool is a data dependency of the test, so
// it lies in the test's runfiles, and Bazel starts every test in its runfiles folder (also on a
// remote executor, where no path of the build machine exists). The path is made absolute once,
// at the first use, before the check starts anything; the tool is started from it directly as
// in the CMake build.

#include <filesystem>

#include "race/tool_path.hpp"

#ifndef RACE_VASK_RUNFILE
#error "RACE_VASK_RUNFILE must name the vask executable relative to the test's runfiles folder"
#endif

namespace race {

std::filesystem::path tool_path() {
    static const std::filesystem::path path = std::filesystem::absolute(RACE_VASK_RUNFILE);
    return path;
}

}  // namespace race
