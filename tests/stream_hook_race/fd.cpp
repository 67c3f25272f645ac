/*
 * Wraps POSIX descriptor, pipe and file calls so that failures come back as IoError values and
 * interrupted reads and writes are retried. FileDescriptor owns one descriptor, with -1 as its
 * empty state, and make_pipe hands out two of them. The file helpers open a path and lend the
 * descriptor to write_all or read_some. An empty chunk from a successful read_some means end of
 * stream, which is what ends the loop in read_utf8_file.
 */
#include "tests/stream_hook_race/fd.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "runner/text/utf8.hpp"

namespace race {

namespace {

// A write to a pipe whose reader is gone raises SIGPIPE, whose default action ends the whole
// test program. This blocks it on the writing thread and swallows one raised by our own write,
// so the write reports EPIPE like any other error and the rest of the process is not touched.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_mask_);
        // Asked only once SIGPIPE is blocked: one already pending was not raised by our write, so
        // the destructor must leave it for its owner.
        was_pending_ = pending();
    }
    ~SigpipeBlock() {
        if (!was_pending_ && pending()) {
            // A zero timeout takes the pending signal without waiting. This has to come before the
            // old mask returns, or a mask that lets SIGPIPE through would deliver it then.
            const timespec no_wait{};
            sigtimedwait(&pipe_only_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    bool pending() const {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipe_only_{};
    sigset_t previous_mask_{};
    bool was_pending_ = false;
};

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and end up empty.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) {
        // The descriptor is released whatever close reports; retrying could close a reused one.
        ::close(fd_);
        fd_ = -1;
    }
}

Expected<Pipe, IoError> make_pipe() {
    int ends[2];
    // O_CLOEXEC is set as the pipe is created, so a process started meanwhile by another thread
    // does not inherit an end and hold back end-of-stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

Expected<void, IoError> write_all(int fd, std::string_view bytes) {
    const SigpipeBlock no_sigpipe;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return testrun::Unexpected(IoError::last_os_error());
        }
        // With bytes left, a write that takes nothing could repeat this loop forever.
        if (written == 0) {
            return testrun::Unexpected(IoError::from_kind(testrun::IoErrorKind::WriteZero));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Expected<void, IoError> read_some(int fd, std::string& chunk) {
    constexpr std::size_t kChunkSize = 64 * 1024;
    // Restores the full size, as the previous call cut the chunk to what it got.
    chunk.resize(kChunkSize);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got >= 0) {
            chunk.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != EINTR) {
            chunk.clear();
            return testrun::Unexpected(IoError::last_os_error());
        }
    }
}

Expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                         std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.is_open()) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return write_all(file.get(), bytes);
}

Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    std::string text;
    std::string chunk;
    do {
        if (auto read = read_some(file.get(), chunk); !read) {
            return testrun::Unexpected(std::move(read).error());
        }
        text += chunk;
    } while (!chunk.empty());
    // Checked on the whole text, since a chunk boundary can fall inside a multi-byte character.
    if (!testrun::is_valid_utf8(text)) {
        return testrun::Unexpected(IoError::with_message(testrun::IoErrorKind::InvalidData,
                                                         "stream did not contain valid UTF-8"));
    }
    return text;
}

}  // namespace race
