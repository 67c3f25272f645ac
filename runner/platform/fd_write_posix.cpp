#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/platform/stdout_diversion.hpp"
#include "testrun/fd_write.hpp"

namespace testrun {

namespace {

// While a PipeSignalHold lives on this thread (and is not lifted), SIGPIPE is blocked here and
// this is the mask the thread had before.
thread_local bool t_pipe_held = false;
thread_local sigset_t t_mask_before_hold;

sigset_t pipe_signal_set() noexcept {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pipe;
}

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

    sigset_t pipe_;
    sigset_t previous_{};
    bool was_blocked_ = false;
    bool was_pending_ = false;
    bool broken_ = false;
};

// Every report line passes through here, so the usual path costs just the two mask changes, and
// none under a hold.
PipeSignalBlock::PipeSignalBlock() noexcept : pipe_(pipe_signal_set()) {
    if (t_pipe_held) {
        // A hold leaves no SIGPIPE of this thread's own writes pending, so none is looked for.
        was_blocked_ = true;
        return;
    }
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    // Only a signal that was blocked before can already be pending.
    was_blocked_ = sigismember(&previous_, SIGPIPE) == 1;
    was_pending_ = was_blocked_ && pending();
}

PipeSignalBlock::~PipeSignalBlock() {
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

bool PipeSignalBlock::pending() const noexcept {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
}

}  // namespace

namespace platform {

// A mask that already blocks SIGPIPE is the program's own doing: then nothing is held, and the
// writes keep their care for a SIGPIPE that may be pending from before.
PipeSignalHold::PipeSignalHold() noexcept {
    if (t_pipe_held) {
        return;
    }
    const sigset_t pipe = pipe_signal_set();
    pthread_sigmask(SIG_BLOCK, &pipe, &t_mask_before_hold);
    if (sigismember(&t_mask_before_hold, SIGPIPE) == 1) {
        return;
    }
    t_pipe_held = true;
    holding_ = true;
}

PipeSignalHold::~PipeSignalHold() {
    if (holding_) {
        t_pipe_held = false;
        pthread_sigmask(SIG_SETMASK, &t_mask_before_hold, nullptr);
    }
}

PipeSignalHold::Lift::Lift() noexcept {
    if (t_pipe_held) {
        t_pipe_held = false;
        lifted_ = true;
        pthread_sigmask(SIG_SETMASK, &t_mask_before_hold, nullptr);
    }
}

PipeSignalHold::Lift::~Lift() {
    if (lifted_) {
        const sigset_t pipe = pipe_signal_set();
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        t_pipe_held = true;
    }
}

const sigset_t* mask_before_pipe_signal_hold() noexcept {
    return t_pipe_held ? &t_mask_before_hold : nullptr;
}

// Above the standard three, so that a program that closes and reopens one of those never lands
// on the copy. dup2 leaves the new descriptor 1 without close-on-exec: the programs that tests
// start write to standard error through it.
std::optional<int> copy_stdout() noexcept {
    const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    return copy >= 0 ? std::optional<int>(copy) : std::nullopt;
}

std::optional<int> divert_stdout() noexcept {
    const std::optional<int> copy = copy_stdout();
    if (!copy) {
        return std::nullopt;
    }
    int target = STDERR_FILENO;
    int null_device = -1;
    if (::fcntl(STDERR_FILENO, F_GETFD) < 0) {
        null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        target = null_device;
    }
    while (target >= 0 && ::dup2(target, STDOUT_FILENO) < 0 && errno == EINTR) {
    }
    if (null_device >= 0) {
        ::close(null_device);
    }
    return copy;
}

}  // namespace platform

bool wait_until_writable(int fd) noexcept {
    pollfd target{fd, POLLOUT, 0};
    for (;;) {
        // An error or hang-up also ends the wait: the next write reports what went wrong.
        if (poll(&target, 1, -1) >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void write_in_handler(int fd, std::string_view bytes) noexcept {
    const int saved_errno = errno;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR ||
                      ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)))) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    errno = saved_errno;
}

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes) {
    PipeSignalBlock no_pipe_signal;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // A non-blocking descriptor (some log collectors hand one down) that is full for now.
            if ((error == EAGAIN || error == EWOULDBLOCK) && wait_until_writable(fd)) {
                continue;
            }
            if (error == EPIPE) {
                no_pipe_signal.note_broken_pipe();
            }
            return Unexpected(IoError::from_os_error(error));
        }
        if (written == 0) {
            return Unexpected(
                IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Expected<void, IoError> flush_stdio(std::FILE* stream) {
    PipeSignalBlock no_pipe_signal;
    if (std::fflush(stream) == 0) {
        return {};
    }
    const int error = errno;
    if (error == EPIPE) {
        no_pipe_signal.note_broken_pipe();
    }
    std::clearerr(stream);
    return Unexpected(IoError::from_os_error(error));
}

}  // namespace testrun
