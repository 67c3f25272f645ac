/*
 * Turns the terminal-related environment variables into a parsed description.
 * LookupEnvironment::from captures the variables; load_description then builds the directory list,
 * picks one file for TERM, reads it under a size limit and hands the bytes to parse_description.
 * Each step passes on an empty optional when it finds nothing, and the built-in description is
 * considered last. No state is kept between calls.
 */
#include "runner/run_report/terminal/terminfo_search.hpp"

#include <fmt/format.h>

#include <iterator>
#include <system_error>

#include "runner/platform/files.hpp"
#include "runner/settings/env_variables.hpp"

namespace testrun::terminfo {

namespace {

constexpr const char* kSystemDirectory = "/usr/share/terminfo";
constexpr const char* kFallbackDirectories[] = {
    "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"};

// Compiled descriptions stay far below this; anything larger is not one.
constexpr std::size_t kMaxDescriptionSize = 1 << 20;

constexpr const char* kEscape = "\x1b";

// Splits at each ':' and keeps empty entries as the system directory: "a::b" gives "a",
// "/usr/share/terminfo", "b". An empty list still gives one entry. On the last entry `colon` is
// npos, and substr cuts the oversized length back to the rest of the list.
std::vector<std::string> split_dirs(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = list.find(':', start);
        const std::string_view entry = list.substr(start, colon - start);
        entries.emplace_back(entry.empty() ? std::string_view(kSystemDirectory) : entry);
        if (colon == std::string_view::npos) {
            return entries;
        }
        start = colon + 1;
    }
}

// The error_code overload reports a path that cannot be examined as false instead of throwing, so
// the search moves on to the next candidate.
bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

LookupEnvironment LookupEnvironment::from(const EnvLookup& env) {
    return LookupEnvironment{env("TERM"), env("TERMINFO"), env("TERMINFO_DIRS"), env("HOME"),
                             env("MSYSCON")};
}

std::vector<std::string> search_directories(const LookupEnvironment& environment) {
    std::vector<std::string> directories;
    if (environment.terminfo) {
        directories.push_back(*environment.terminfo);
    }
    // Being set is what counts: an empty TERMINFO_DIRS still takes this branch and leaves out the
    // home and fallback directories.
    if (environment.terminfo_dirs) {
        for (auto& entry : split_dirs(*environment.terminfo_dirs)) {
            directories.push_back(std::move(entry));
        }
        return directories;
    }
    if (environment.home) {
        directories.push_back(*environment.home + "/.terminfo");
    }
    directories.insert(directories.end(), std::begin(kFallbackDirectories),
                       std::end(kFallbackDirectories));
    return directories;
}

bool is_plain_terminal_name(std::string_view term) {
    return !term.empty() && term != "." && term != ".." &&
           term.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::filesystem::path> find_description_file(
    const std::vector<std::string>& directories, std::string_view term) {
    // Must come before term.front(), which is undefined on an empty view, and before `term`
    // becomes part of a path.
    if (!is_plain_terminal_name(term)) {
        return std::nullopt;
    }
    const std::string first(1, term.front());
    // The cast keeps bytes above 0x7f from formatting as negative numbers where char is signed.
    // For "xterm" the two subdirectories are "x" and "78".
    const std::string first_hex = fmt::format("{:x}", static_cast<unsigned char>(term.front()));
    for (const std::string& directory : directories) {
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) {
            continue;
        }
        // Both layouts are tried in one directory before the next, so directory order outranks
        // layout.
        for (const std::string* subdirectory : {&first, &first_hex}) {
            std::filesystem::path candidate =
                std::filesystem::path(directory) / *subdirectory / std::string(term);
            if (is_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_description_file(const std::filesystem::path& path) {
    return platform::read_file_up_to(path, kMaxDescriptionSize);
}

// Defines both "setaf" and "setab" because count_colours reports 0 colours unless both exist.
// Expanding "setaf" with 2 gives ESC[32m.
Description cygwin_description() {
    Description description;
    description.names = {"cygwin"};
    description.numbers.emplace("colors", 8);
    description.strings.emplace("sgr0", std::string(kEscape) + "[0m");
    description.strings.emplace("bold", std::string(kEscape) + "[1m");
    description.strings.emplace("setaf", std::string(kEscape) + "[3%p1%dm");
    description.strings.emplace("setab", std::string(kEscape) + "[4%p1%dm");
    return description;
}

std::optional<Description> load_description(const LookupEnvironment& environment) {
    if (!environment.term) {
        return std::nullopt;
    }
    // Only the first file found is tried: if it cannot be read or parsed, later directories are
    // not searched and control falls through to the MSYSCON check.
    if (const auto path =
            find_description_file(search_directories(environment), *environment.term)) {
        if (const auto bytes = read_description_file(*path)) {
            if (auto description = parse_description(*bytes)) {
                return description;
            }
        }
    }
    if (environment.msyscon == "mintty.exe") {
        return cygwin_description();
    }
    return std::nullopt;
}

}  // namespace testrun::terminfo
