#include "runner/report/report_output.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "runner/failure/io_error.hpp"

namespace testrun {

namespace {

// While alive, a write on this thread to a pipe that nobody reads fails with EPIPE instead of
// ending the process by SIGPIPE, so the report can end the run with an error status. The signal
// raised meanwhile is taken back; one that was already pending stays. The process-wide
// disposition is left alone: ignoring SIGPIPE would carry over into the programs tests start.
class PipeSignalBlock {
  public:
    PipeSignalBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalBlock() {
        const int saved_errno = errno;
        if (broken_ && !was_pending_) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved_errno;
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

    void note_broken_pipe() { broken_ = true; }

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool was_pending_ = false;
    bool broken_ = false;
};

class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}

    void write(std::string_view bytes) override {
        PipeSignalBlock pipe_signal;
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EPIPE) {
                    pipe_signal.note_broken_pipe();
                }
                throw IoError::last_os_error();
            }
            if (written == 0) {
                throw IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer");
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Nothing is buffered on this side of the descriptor.
    void flush() override {}

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<ByteSink> make_fd_sink(int fd) {
    return std::make_unique<FdSink>(fd);
}

std::unique_ptr<ByteSink> make_stdout_sink() {
    return make_fd_sink(STDOUT_FILENO);
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

ReportOutput::ReportOutput(std::unique_ptr<ColorTerminal> terminal)
    : terminal_(std::move(terminal)) {}

ReportOutput::ReportOutput(std::unique_ptr<ByteSink> plain) : plain_(std::move(plain)) {}

ReportOutput ReportOutput::open_stdout() {
    if (auto terminal = open_stdout_terminal()) {
        return ReportOutput(std::move(terminal));
    }
    return ReportOutput(make_stdout_sink());
}

void ReportOutput::write(std::string_view text) {
    if (terminal_) {
        terminal_->write(text);
        terminal_->flush();
    } else {
        plain_->write(text);
        plain_->flush();
    }
}

void ReportOutput::write_coloured(std::string_view word, Colour colour) {
    if (!terminal_) {
        write(word);
        return;
    }
    terminal_->set_foreground(static_cast<std::uint32_t>(colour));
    terminal_->write(word);
    terminal_->reset_colours();
    terminal_->flush();
}

}  // namespace testrun
