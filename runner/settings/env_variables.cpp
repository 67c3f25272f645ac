/*
 * Wraps the platform's variable lookups in the forms the settings code takes, adding only a text
 * check in env_text.
 */
#include "runner/settings/env_variables.hpp"

#include "runner/platform/environment.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

std::optional<std::string> env_text(const char* name) {
    std::optional<std::string> value = platform::environment_variable(name);
    // A malformed value gives the same result as an unset one, so callers cannot tell them apart.
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> env_unchecked(const char* name) {
    return platform::environment_variable_unchecked(name);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    return platform::environment_path(name);
}

}  // namespace testrun
