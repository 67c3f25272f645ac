#pragma once
// Owned file descriptors and the whole-buffer writes and whole-file I/O built on them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace race {

using testrun::Expected;
using testrun::IoError;

// One open descriptor, closed on release.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

  private:
    int fd_ = -1;
};

// A pipe whose two ends are both close-on-exec, so no child inherits them by accident.
struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};
Expected<Pipe, IoError> make_pipe();

// Writes every byte: short writes continue, interrupted writes are retried. A reader that is
// gone yields EPIPE as an error instead of killing the process with SIGPIPE.
Expected<void, IoError> write_all(int fd, std::string_view bytes);

// Reads once into `chunk` (resized to what was read; empty at the end of the stream). An
// interrupted read is retried.
Expected<void, IoError> read_some(int fd, std::string& chunk);

// Creates or truncates the file and writes `bytes` into it.
Expected<void, IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// More than any file the check reads should hold.
inline constexpr std::size_t kTextFileLimit = 4 << 20;

// The whole file, which must be a regular file (a symbolic link is followed) of at most
// `limit` bytes, all valid UTF-8. Opening never blocks, so a FIFO in the file's place is
// refused at once instead of waited on, and a device that never ends is not read.
Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                              std::size_t limit = kTextFileLimit);

}  // namespace race
