#pragma once
// Writing whole texts to file descriptors: interrupted and partial writes are retried, a
// non-blocking descriptor that is full is waited on until it takes more, and a pipe whose reader
// is gone gives an EPIPE error instead of ending the process by SIGPIPE.

#include <signal.h>

#include <cstdio>
#include <string_view>

#include "runner/failure/expected.hpp"
#include "runner/failure/io_error.hpp"

namespace testrun {

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes);

// Flushes what C stdio holds for `stream`, with the same care as write_all_fd for SIGPIPE.
Expected<void, IoError> flush_stdio(std::FILE* stream);

// After a write failed with EAGAIN: blocks until `fd` can take more. False when the wait itself
// failed. Safe in a signal handler.
bool wait_until_writable(int fd) noexcept;

// While alive, SIGPIPE is blocked on this thread, and one raised by this thread's own write is
// taken back afterwards; one that was already pending stays. The process-wide disposition is
// left alone: ignoring SIGPIPE would carry over into the programs that tests start.
class PipeSignalBlock {
  public:
    PipeSignalBlock() noexcept;
    ~PipeSignalBlock();
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

    // The write failed with EPIPE, which raised the signal this block holds back.
    void note_broken_pipe() noexcept { broken_ = true; }

  private:
    bool pending() const noexcept;

    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_blocked_ = false;
    bool was_pending_ = false;
    bool broken_ = false;
};

}  // namespace testrun
