/*
 * Sends printed text either to the calling thread's capture or to the console. print and eprint
 * look at the thread's handle directly, while StandardStreamCapture puts buffers into cout, cerr
 * and clog that make the same choice on each write. The handle is per thread, so one thread's
 * capture does not affect what other threads print.
 */
#include "runner/capture/capture.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "runner/failure/failure.hpp"
#include "runner/failure/io_error.hpp"

namespace testrun {

void OutputCapture::append(std::string_view bytes) {
    auto guard = buffer_.lock_ignoring_poison();
    guard->append(bytes);
}

std::string OutputCapture::contents() {
    auto guard = buffer_.lock_ignoring_poison();
    // The copy is made while the guard still holds the lock, so a concurrent append cannot change
    // the text halfway.
    return *guard;
}

namespace {

// An empty handle means that this thread writes to the console.
thread_local CaptureHandle t_capture;

// Writes to a console stream at once, so that output keeps its place among the report's lines.
void write_console(std::FILE* stream, const char* stream_name, std::string_view text) {
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
    if (!written) {
        // errno is saved before clearerr and the string building, which could change it.
        const int error = errno;
        // Clears the stream's sticky error flag, so that this failure does not mark later writes.
        std::clearerr(stream);
        fail(std::string("failed printing to ") + stream_name + ": " +
                 IoError::from_errno(error).plain(),
             Location::current());
    }
}

// An unbuffered stream buffer: each write goes to the writing thread's capture when it has one,
// else to the stream buffer it replaced.
class CapturingBuffer : public std::streambuf {
  public:
    explicit CapturingBuffer(std::streambuf* console) : console_(console) {}
    std::streambuf* console() const noexcept { return console_; }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (const CaptureHandle& capture = t_capture) {
            capture->append(std::string_view(s, static_cast<std::size_t>(n)));
            return n;
        }
        const std::streamsize written = console_->sputn(s, n);
        console_->pubsync();
        return written;
    }

    int_type overflow(int_type c) override {
        // An end-of-file argument means there is no character to write; not_eof returns a value
        // that counts as success.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    // Captured text is appended at once, so there is nothing to flush while a capture is set.
    int sync() override { return t_capture ? 0 : console_->pubsync(); }

  private:
    std::streambuf* console_;
};

}  // namespace

CaptureHandle current_capture() {
    return t_capture;
}

// After the swap the parameter holds the previous handle. Returning it lets the caller put it back
// later.
CaptureHandle set_current_capture(CaptureHandle capture) {
    std::swap(t_capture, capture);
    return capture;
}

void print(std::string_view text) {
    if (t_capture) {
        t_capture->append(text);
    } else {
        write_console(stdout, "stdout", text);
    }
}

void eprint(std::string_view text) {
    if (t_capture) {
        t_capture->append(text);
    } else {
        write_console(stderr, "stderr", text);
    }
}

struct StandardStreamCapture::State {
    CapturingBuffer out{std::cout.rdbuf()};
    CapturingBuffer err{std::cerr.rdbuf()};
    CapturingBuffer log{std::clog.rdbuf()};
};

// State is built first and reads the streams' current buffers, so it must exist before they are
// replaced. The flush hands text still pending in cout to the old buffer.
StandardStreamCapture::StandardStreamCapture() : state_(std::make_unique<State>()) {
    std::cout.flush();
    std::cout.rdbuf(&state_->out);
    std::cerr.rdbuf(&state_->err);
    std::clog.rdbuf(&state_->log);
}

// This body runs before state_ is destroyed, so the streams let go of the capturing buffers while
// those still exist. Nested objects must end in reverse order, or a stream gets back a buffer that
// is already gone.
StandardStreamCapture::~StandardStreamCapture() {
    std::cout.rdbuf(state_->out.console());
    std::cerr.rdbuf(state_->err.console());
    std::clog.rdbuf(state_->log.console());
}

}  // namespace testrun
