/*
 * Builds failure text from an errno value that the caller passes in.
 */
#include "tool/vask/error.hpp"

#include <cstring>

namespace vask {

std::string system_message(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

}  // namespace vask
