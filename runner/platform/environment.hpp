#pragma once
// What the process was started with: its arguments and its environment variables, as UTF-8 text
// where the system keeps them as UTF-16 (Windows).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testrun::platform {

// The value as the system holds it; nothing when unset, or on Windows when it is not valid
// UTF-16 (and so has no UTF-8 form).
std::optional<std::string> environment_variable(const char* name);

// The value whenever it is set, text or not: its bytes (POSIX), or its UTF-8 form with U+FFFD
// for each unpaired surrogate (Windows).
std::optional<std::string> environment_variable_unchecked(const char* name);

// The value as a path, unconverted: its bytes (POSIX) or its UTF-16 units (Windows), so that a
// file name that is not text still names its file.
std::optional<std::filesystem::path> environment_path(const char* name);

// The program's command line, the program's own name first.
std::vector<std::string> process_arguments();

}  // namespace testrun::platform
