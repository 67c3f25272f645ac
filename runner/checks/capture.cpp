#include "testrun/capture.hpp"

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "runner/platform/thread_slot.hpp"
#include "testrun/failure.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

std::size_t OutputCapture::append(std::string_view bytes) {
    auto guard = buffer_.lock_ignoring_poison();
    const std::size_t at = guard->size();
    guard->append(bytes);
    return at;
}

std::string OutputCapture::contents() {
    auto guard = buffer_.lock_ignoring_poison();
    return *guard;
}

std::optional<std::string> OutputCapture::contents_within(std::chrono::milliseconds patience) {
    auto guard = buffer_.try_lock_ignoring_poison_for(patience);
    if (!guard) {
        return std::nullopt;
    }
    return **guard;
}

namespace {

thread_local constinit ThreadSlot<CaptureHandle> t_capture;

// One of the process's standard output streams.
struct Console {
    int fd;
    std::FILE* file;
    const char* name;
};

const Console kStdout{kStdoutFd, stdout, "stdout"};
const Console kStderr{kStderrFd, stderr, "stderr"};

// The buffers the standard streams start with; they write through stdout and stderr. (The
// iostream initialisation of this file runs before these are read.)
const std::streambuf* const g_initial_cout_buffer = std::cout.rdbuf();
const std::streambuf* const g_initial_cerr_buffer = std::cerr.rdbuf();
const std::streambuf* const g_initial_clog_buffer = std::clog.rdbuf();

// Writes to a console stream at once, so that output keeps its place among the report's lines
// (the report bypasses stdio). What stdio still holds for the stream goes first.
Expected<void, IoError> write_console(const Console& console, std::string_view text) {
    if (auto flushed = flush_stdio(console.file); !flushed) {
        return flushed;
    }
    return write_all_fd(console.fd, text);
}

std::string printing_failure(const Console& console, const IoError& error) {
    return std::string("failed printing to ") + console.name + ": " + error.plain();
}

void print_to(const Console& console, std::string_view text) {
    if (t_capture) {
        (*t_capture)->append(text);
    } else if (auto written = write_console(console, text); !written) {
        fail(printing_failure(console, written.error()), Location::current());
    }
}

// An unbuffered stream buffer: each write goes to the writing thread's capture when it has one,
// else to the console. A buffer that someone else had put in the stream before the run (not the
// stream's own) is written to as it was, with its own handling of errors.
class CapturingBuffer : public std::streambuf {
  public:
    CapturingBuffer(std::ostream& stream, const std::streambuf* initial, const Console& console)
        : stream_(stream),
          replaced_(stream.rdbuf()),
          console_(replaced_ == initial ? &console : nullptr) {}
    std::streambuf* replaced() const noexcept { return replaced_; }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::string_view text(s, static_cast<std::size_t>(n));
        if (t_capture) {
            (*t_capture)->append(text);
            return n;
        }
        if (console_ == nullptr) {
            const std::streamsize written = replaced_->sputn(s, n);
            replaced_->pubsync();
            return written;
        }
        if (auto written = write_console(*console_, text); !written) {
            fail_through_stream(printing_failure(*console_, written.error()));
        }
        return n;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    // Never fails: a stream flushes its buffer from a destructor when unitbuf is set (cerr).
    int sync() override {
        if (t_capture) {
            return 0;
        }
        if (console_ == nullptr) {
            return replaced_->pubsync();
        }
        (void)flush_stdio(console_->file);
        return 0;
    }

  private:
    // A stream catches what its buffer throws and sets badbit; it passes the exception on only
    // when its exception mask has badbit. So the mask gets badbit for as long as the failure is
    // in flight, and afterwards the stream is as it was before the write: its mask back and its
    // bad state cleared, so that later writes (by later tests, too) are tried again. Another
    // thread writing to the same stream meanwhile sees it bad, as with any failed stream.
    [[noreturn]] void fail_through_stream(std::string message) {
        std::ostream& stream = stream_;
        const std::ios_base::iostate mask = stream.exceptions();
        try {
            stream.exceptions(mask | std::ios_base::badbit);
        } catch (...) {
            // Already bad through another thread's write: the mask is set all the same.
        }
        fail_then(std::move(message), Location::current(), [&stream, mask] {
            try {
                stream.clear(stream.rdstate() & ~std::ios_base::badbit);
                stream.exceptions(mask);
            } catch (...) {
                // The stream's state raised by its mask: the stream stays as it is.
            }
        });
    }

    std::ostream& stream_;
    std::streambuf* replaced_;
    const Console* console_;  // null for a buffer someone else put in
};

}  // namespace

CaptureHandle current_capture() {
    return t_capture.get();
}

CaptureHandle set_current_capture(CaptureHandle capture) {
    return t_capture.exchange(std::move(capture));
}

void print(std::string_view text) {
    print_to(kStdout, text);
}

void eprint(std::string_view text) {
    print_to(kStderr, text);
}

struct StandardStreamCapture::State {
    CapturingBuffer out{std::cout, g_initial_cout_buffer, kStdout};
    CapturingBuffer err{std::cerr, g_initial_cerr_buffer, kStderr};
    CapturingBuffer log{std::clog, g_initial_clog_buffer, kStderr};
};

StandardStreamCapture::StandardStreamCapture() : state_(std::make_unique<State>()) {
    std::cout.flush();
    std::cout.rdbuf(&state_->out);
    std::cerr.rdbuf(&state_->err);
    std::clog.rdbuf(&state_->log);
}

StandardStreamCapture::~StandardStreamCapture() {
    std::cout.rdbuf(state_->out.replaced());
    std::cerr.rdbuf(state_->err.replaced());
    std::clog.rdbuf(state_->log.replaced());
}

}  // namespace testrun
