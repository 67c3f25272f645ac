#pragma once
// Finding and loading the description of the terminal named by TERM.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/run_report/terminal/terminfo_reader.hpp"
#include "runner/settings/env_variables.hpp"

namespace testrun::terminfo {

// The environment variables the lookup depends on (absent when unset or not valid UTF-8).
struct LookupEnvironment {
    std::optional<std::string> term;           // TERM
    std::optional<std::string> terminfo;       // TERMINFO
    std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
    std::optional<std::string> home;           // HOME
    std::optional<std::string> msyscon;        // MSYSCON

    static LookupEnvironment from(const EnvLookup& env);
};

// The directories to look in, in order: TERMINFO; then each entry of TERMINFO_DIRS (an empty
// entry standing for /usr/share/terminfo), or when that is unset, $HOME/.terminfo and the
// system's directories.
std::vector<std::string> search_directories(const LookupEnvironment& environment);

// Whether `term` can only name a file inside a directory: not empty, not "." or "..", and free
// of path separators (and of ':', which names a drive or a stream on some systems).
bool is_plain_terminal_name(std::string_view term);

// The first existing file "{dir}/{first byte}/{term}", else "{dir}/{first byte in lower-case
// hex}/{term}", over `directories` in order.
std::optional<std::filesystem::path> find_description_file(
    const std::vector<std::string>& directories, std::string_view term);

// The file's bytes, or nothing when it cannot be read or is larger than any description.
std::optional<std::string> read_description_file(const std::filesystem::path& path);

// The description used for `environment`: the first file found for TERM, else (no file, or one
// that cannot be read) the built-in "cygwin" description when MSYSCON is "mintty.exe", else
// nothing. Nothing as well without TERM.
std::optional<Description> load_description(const LookupEnvironment& environment);

// The built-in description used under mintty.
Description cygwin_description();

}  // namespace testrun::terminfo
