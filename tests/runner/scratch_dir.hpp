#pragma once
// A directory of a test's own below the system's temporary directory, removed at the end.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "testrun/testrun.hpp"

class ScratchDir {
  public:
    explicit ScratchDir(std::string_view tag) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        // A name nobody else took: creating it is what tells.
        for (unsigned attempt = 0;; ++attempt) {
            path_ = base / fmt::format("testrun_{}_{}_{}", tag,
                                       std::chrono::steady_clock::now().time_since_epoch().count(),
                                       attempt);
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) {
                return;
            }
            TR_CHECK(!error || attempt < 100, "cannot make a scratch directory in {}: {}",
                     base.string(), error.message());
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string path(std::string_view relative) const { return (path_ / relative).string(); }

    // Writes `bytes` to the relative path, making its directories; gives the file's path.
    std::string write(std::string_view relative, const std::string& bytes) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

  private:
    std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
