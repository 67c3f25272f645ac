#pragma once
// Files the runner opens itself. None of them is inherited by programs that tests start.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace testrun::platform {

// The file's bytes; nothing when it cannot be read whole or holds more than `limit` bytes.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

// The file, created or truncated, for writing bytes as they are (no line-ending translation).
Expected<std::FILE*, IoError> create_file_for_writing(const std::filesystem::path& path);

// Creates the file when it is missing; an existing file keeps its bytes.
Expected<void, IoError> touch_file(const std::filesystem::path& path);

// The path as UTF-8 text for a message: what is not text in it (bytes that are not UTF-8 on
// POSIX, unpaired surrogates on Windows) shows as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The reading loop both systems share: `read_chunk` fills the room it is given and says how
// much it filled (0 at the end), or nothing when reading fails.
using ChunkReader = std::function<std::optional<std::size_t>(std::span<char> room)>;
std::optional<std::string> read_up_to(std::size_t limit, const ChunkReader& read_chunk);

}  // namespace testrun::platform
