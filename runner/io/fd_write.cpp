#include "runner/io/fd_write.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace testrun {

namespace {

// While alive, SIGPIPE is blocked on this thread, and one raised by this thread's own write is
// taken back afterwards; one that was already pending stays. The process-wide disposition is
// left alone: ignoring SIGPIPE would carry over into the programs that tests start. Every report
// line passes through here, so the usual path costs just the two mask changes.
class PipeSignalBlock {
  public:
    PipeSignalBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        // Only a signal that was blocked before can already be pending.
        was_blocked_ = sigismember(&previous_, SIGPIPE) == 1;
        was_pending_ = was_blocked_ && pending();
    }
    ~PipeSignalBlock() {
        const int saved_errno = errno;
        if (broken_ && !was_pending_ && pending()) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        if (!was_blocked_) {
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
        errno = saved_errno;
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

    // The write failed with EPIPE, which raised the signal this block holds back.
    void note_broken_pipe() noexcept { broken_ = true; }

  private:
    bool pending() const {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_blocked_ = false;
    bool was_pending_ = false;
    bool broken_ = false;
};

}  // namespace

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes) {
    PipeSignalBlock no_pipe_signal;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE) {
                no_pipe_signal.note_broken_pipe();
            }
            return Unexpected(IoError::last_os_error());
        }
        if (written == 0) {
            return Unexpected(
                IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace testrun
