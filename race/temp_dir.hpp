#pragma once
// A uniquely named directory under $TMPDIR (or /tmp), removed with its content on release, and
// also when the run is interrupted by a signal. The processes below the check whose environment
// points into it are ended and reaped first.

#include <filesystem>

#include "race/run_registry.hpp"
#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace race {

class TempDir {
  public:
    static testrun::Expected<TempDir, testrun::IoError> create();
    // For a caller that goes on filling the directory under the same hold of the registry.
    static testrun::Expected<TempDir, testrun::IoError> create(const run_registry::Hold& held);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removal errors are ignored: a process still writing there that could not be ended may keep
    // files alive.
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace race
