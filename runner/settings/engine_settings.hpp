#pragma once
// What a distributed test engine tells a test program through its environment: which share of
// the tests this process runs, and the files through which the engine learns how the run went.
// None of these variables is set when the program is started by hand, and then nothing changes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "runner/settings/env_variables.hpp"
#include "testrun/expected.hpp"

namespace testrun {

inline constexpr const char* kTotalShardsVar = "TEST_TOTAL_SHARDS";
inline constexpr const char* kShardIndexVar = "TEST_SHARD_INDEX";
inline constexpr const char* kShardStatusFileVar = "TEST_SHARD_STATUS_FILE";
inline constexpr const char* kXmlOutputFileVar = "XML_OUTPUT_FILE";
inline constexpr const char* kPrematureExitFileVar = "TEST_PREMATURE_EXIT_FILE";

// This process runs shard `index` of `total` (index below total).
struct Shard {
    std::size_t index = 0;
    std::size_t total = 1;

    bool operator==(const Shard&) const = default;
};

struct EngineSettings {
    std::optional<Shard> shard;
    // Touched when the run starts: the engine learns that sharding is understood.
    std::optional<std::filesystem::path> shard_status_file;
    // Receives the JUnit document of the run, whatever the console report is.
    std::optional<std::filesystem::path> xml_output_file;
    // Exists while the run is under way; removed when the runner ends the run itself.
    std::optional<std::filesystem::path> premature_exit_file;
};

// Where the five variables are read from. They are the engine's, not the runner's: a value that
// is not text still counts as set. A shard count or index is read whatever it holds (and so
// refused when it is not text), a file's path as the system holds it.
struct EngineEnvironment {
    EnvLookup value = env_unchecked;
    PathLookup path = env_path;
};

// Reads the five variables. A shard count or index that is not a number, a count of 0, an index
// not below the count, or one of the two without the other is refused with a message that names
// the variable and its value, U+FFFD in place of what is not text (the caller writes it after
// "error: " and ends with status 101).
Expected<EngineSettings, std::string> read_engine_settings(const EngineEnvironment& env = {});

}  // namespace testrun
