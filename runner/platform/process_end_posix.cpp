#include <cstdlib>

#include "runner/platform/process_end.hpp"

namespace testrun::platform {

void fast_fail() noexcept {
    std::abort();
}

}  // namespace testrun::platform
