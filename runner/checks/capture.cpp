#include "testrun/capture.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "runner/platform/thread_slot.hpp"
#include "testrun/failure.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

namespace {

std::atomic<std::size_t> g_capture_limit{kDefaultCaptureLimit};

// The note that stands for the left-out bytes, in its pieces: its length is known without
// writing it, on every append past the limit.
constexpr std::string_view kNoteStart = "note: ";
constexpr std::string_view kNoteMiddle = " bytes of output left out here (the capture keeps ";
constexpr std::string_view kNoteEnd = " bytes; TESTRUN_CAPTURE_LIMIT sets how many)\n";

std::size_t decimal_digits(std::uint64_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::size_t note_length(std::uint64_t left_out, std::size_t limit) {
    return kNoteStart.size() + decimal_digits(left_out) + kNoteMiddle.size() +
           decimal_digits(limit) + kNoteEnd.size();
}

void append_note(std::string& out, std::uint64_t left_out, std::size_t limit) {
    out += kNoteStart;
    out += std::to_string(left_out);
    out += kNoteMiddle;
    out += std::to_string(limit);
    out += kNoteEnd;
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes a UTF-8 sequence that starts with `lead` claims: 1 for ASCII, and for a byte
// that starts none.
std::size_t claimed_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    return byte >= 0xF0 && byte <= 0xF4 ? 4 : 1;
}

// Where the start of a longer text ends without a character cut short: before the lead byte of
// a last sequence that lacks bytes.
std::size_t end_before_partial_character(std::string_view start) {
    const std::size_t lowest = start.size() > 3 ? start.size() - 3 : 0;
    for (std::size_t at = start.size(); at > lowest; --at) {
        if (!is_continuation(start[at - 1])) {
            return at - 1 + claimed_length(start[at - 1]) > start.size() ? at - 1 : start.size();
        }
    }
    return start.size();
}

// Appends `bytes`, letting the string grow to `most` at most: the usual doubling would pass it.
void append_within(std::string& to, std::string_view bytes, std::size_t most) {
    const std::size_t needed = to.size() + bytes.size();
    if (needed > to.capacity() && std::max(needed, 2 * to.capacity()) > most) {
        std::string grown;
        grown.reserve(most);
        grown += to;
        to.swap(grown);
    }
    to.append(bytes);
}

}  // namespace

// Where the kept start and end are cut, once bytes are left out between them.
struct OutputCapture::Kept::Cuts {
    std::size_t head_end;     // the head's bytes shown
    std::size_t tail_skip;    // the tail's first bytes not shown: the rest of a character
    std::uint64_t left_out;   // every byte not shown
    bool line_break;          // before the note, when the head does not end a line
    std::size_t note_length;  // the note's own, its line feed included
};

OutputCapture::Kept::Cuts OutputCapture::Kept::cuts() const {
    Cuts cuts{};
    cuts.head_end = end_before_partial_character(head_);
    while (cuts.tail_skip < 3 && cuts.tail_skip < tail_.size() &&
           is_continuation(tail_[(tail_start_ + cuts.tail_skip) % tail_.size()])) {
        ++cuts.tail_skip;
    }
    cuts.left_out = left_out_ + (head_.size() - cuts.head_end) + cuts.tail_skip;
    cuts.line_break = cuts.head_end != 0 && head_[cuts.head_end - 1] != '\n';
    cuts.note_length = note_length(cuts.left_out, limit_);
    return cuts;
}

// The ring is filled once and then written round: the oldest bytes give way to the newest.
void OutputCapture::Kept::append_to_tail(std::string_view bytes) {
    const std::size_t room = limit_ - limit_ / 2;
    if (bytes.size() >= room) {
        left_out_ += tail_.size() + bytes.size() - room;
        tail_.clear();
        append_within(tail_, bytes.substr(bytes.size() - room), room);
        tail_start_ = 0;
        return;
    }
    if (tail_.size() < room) {
        const std::size_t fits = std::min(bytes.size(), room - tail_.size());
        append_within(tail_, bytes.substr(0, fits), room);
        bytes.remove_prefix(fits);
    }
    left_out_ += bytes.size();
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), tail_.size() - tail_start_);
        std::copy_n(bytes.data(), piece, tail_.begin() + static_cast<std::ptrdiff_t>(tail_start_));
        tail_start_ = (tail_start_ + piece) % tail_.size();
        bytes.remove_prefix(piece);
    }
}

std::size_t OutputCapture::Kept::append(std::string_view bytes) {
    const std::size_t before = head_.size() + tail_.size();
    if (limit_ == 0) {
        head_.append(bytes);
        return before;
    }
    const std::size_t size = bytes.size();
    const std::size_t head_room = limit_ / 2;
    if (head_.size() < head_room) {
        const std::size_t fits = std::min(bytes.size(), head_room - head_.size());
        append_within(head_, bytes.substr(0, fits), head_room);
        bytes.remove_prefix(fits);
    }
    if (!bytes.empty()) {
        append_to_tail(bytes);
    }
    if (left_out_ == 0) {
        return before;
    }
    const Cuts cuts = this->cuts();
    const std::size_t tail_shown = tail_.size() - cuts.tail_skip;
    const std::size_t shown_size =
        cuts.head_end + (cuts.line_break ? 1 : 0) + cuts.note_length + tail_shown;
    return size <= tail_shown ? shown_size - size : shown_size;
}

// Until bytes are left out, the ring has not gone round: the head and the tail are the text.
std::string OutputCapture::Kept::shown() const {
    if (left_out_ == 0) {
        return head_ + tail_;
    }
    const Cuts cuts = this->cuts();
    std::string text;
    text.reserve(cuts.head_end + 1 + cuts.note_length + tail_.size());
    text.append(head_, 0, cuts.head_end);
    if (cuts.line_break) {
        text += '\n';
    }
    append_note(text, cuts.left_out, limit_);
    // The ring from its oldest byte on, past the rest of a character cut short.
    const std::size_t count = tail_.size() - cuts.tail_skip;
    const std::size_t from = (tail_start_ + cuts.tail_skip) % tail_.size();
    const std::size_t before_the_wrap = std::min(count, tail_.size() - from);
    text.append(tail_, from, before_the_wrap);
    text.append(tail_, 0, count - before_the_wrap);
    return text;
}

void set_capture_limit(std::size_t limit) noexcept {
    g_capture_limit.store(limit, std::memory_order_relaxed);
}

std::size_t capture_limit() noexcept {
    return g_capture_limit.load(std::memory_order_relaxed);
}

OutputCapture::OutputCapture() : OutputCapture(capture_limit()) {}

OutputCapture::OutputCapture(std::size_t limit) : buffer_(Kept(limit)) {}

std::size_t OutputCapture::append(std::string_view bytes) {
    auto guard = buffer_.lock_ignoring_poison();
    return guard->append(bytes);
}

std::string OutputCapture::contents() {
    auto guard = buffer_.lock_ignoring_poison();
    return guard->shown();
}

std::optional<std::string> OutputCapture::contents_within(std::chrono::milliseconds patience) {
    auto guard = buffer_.try_lock_ignoring_poison_for(patience);
    if (!guard) {
        return std::nullopt;
    }
    return (*guard)->shown();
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
