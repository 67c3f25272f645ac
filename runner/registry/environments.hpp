#pragma once
// The program's environments (TR_ENVIRONMENT), in the order they were registered.

#include <vector>

#include "testrun/test_environment.hpp"

namespace testrun {

std::vector<const detail::EnvironmentRegistration*> registered_environments();

}  // namespace testrun
