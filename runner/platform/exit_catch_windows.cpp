#include "runner/platform/exit_catch.hpp"

namespace testrun::platform {

void arm_exit_catch() noexcept {}

}  // namespace testrun::platform
