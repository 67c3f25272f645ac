#pragma once
// Whole writes to file descriptors. Interrupted and partial writes are retried, a non-blocking
// descriptor that is full is waited on until it takes more, and on POSIX systems a pipe whose
// reader is gone gives an EPIPE error instead of ending the process by SIGPIPE. On Windows the
// descriptors are the C runtime's; text for a console goes to it as UTF-16, so that the console
// shows it whatever its code page.

#include <cstdio>
#include <string_view>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes);

// Flushes what C stdio holds for `stream`, with the same care as write_all_fd.
Expected<void, IoError> flush_stdio(std::FILE* stream);

// Writes what it can of `bytes` and drops an error quietly: for a signal handler, where nothing
// may allocate and nobody could be told. Safe in a signal handler on POSIX systems; on Windows,
// where no signal handler needs it, it is write_all_fd with the error dropped.
void write_in_handler(int fd, std::string_view bytes) noexcept;

// After a write found `fd` full (EAGAIN): blocks until it can take more. False when the wait
// itself failed. Safe in a signal handler. Windows descriptors never refuse a write for being
// full, so there it returns at once.
bool wait_until_writable(int fd) noexcept;

}  // namespace testrun
