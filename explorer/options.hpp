#pragma once
// The explorer's command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "explorer/fault.hpp"

namespace explorer {

struct Shard {
    std::uint64_t index = 0;  // from 0
    std::uint64_t count = 1;
};

struct ExploreOptions {
    std::filesystem::path tool;
    std::uint64_t runs = 200;
    unsigned jobs = 1;
    // At most one of the two sweeps; with neither, the crossing of the roads is searched and the
    // listener's resume swept around it.
    std::optional<std::vector<double>> delays_ms;
    std::optional<std::vector<double>> resumes_ms;
    double jitter_ms = 1;
    double linger_ms = 100;
    std::vector<Fault> faults{Fault{}};
    std::optional<std::uint64_t> seed;  // nothing: from the clock
    Shard shard;
    std::optional<std::filesystem::path> records;
    std::optional<std::filesystem::path> chart;
    bool progress = true;
};

struct MergeOptions {
    std::vector<std::filesystem::path> record_files;
    std::optional<std::filesystem::path> chart;
};

struct ShowHelp {};

using Command = std::variant<ExploreOptions, MergeOptions, ShowHelp>;

struct UsageError {
    std::string message;
};

// `arguments` without the program name; `default_tool` is the tool the race check was built with.
std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& default_tool);

std::string help_text(const std::filesystem::path& default_tool);

}  // namespace explorer
