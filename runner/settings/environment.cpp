/*
 * Looks up an environment variable and returns a copy of its value, provided it is valid UTF-8.
 */
#include "runner/settings/environment.hpp"

#include <cstdlib>

#include "runner/text/utf8.hpp"

namespace testrun {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace testrun
