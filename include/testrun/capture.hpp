#pragma once
// Per-thread output capture. While a capture is active on a thread, the runner's print
// functions, std::cout/std::cerr/std::clog (once redirected) and failure reports of that thread
// go into the capture's buffer instead of the console.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "testrun/poison_mutex.hpp"

namespace testrun {

// A test's output buffer, shared by every thread that writes into it. It keeps at most a limit
// of bytes: while more is written, the first half of the limit and the last half stay, and what
// falls between them is counted, so that a test printing without end costs bounded memory.
class OutputCapture {
  public:
    // Bounded by the process's capture limit (TESTRUN_CAPTURE_LIMIT).
    OutputCapture();
    // Bounded by `limit` bytes; 0 keeps everything.
    explicit OutputCapture(std::size_t limit);

    // Returns where the bytes begin in contents() as it reads right after this call; when the
    // bytes are not kept whole, some place where they are not.
    std::size_t append(std::string_view bytes);
    // A copy of what is kept, also when a failing writer poisoned the lock: everything written,
    // or, once more was written than the limit, its start, a line that says how many bytes are
    // left out, and its end. Neither cut splits a UTF-8 character.
    std::string contents();
    // The same, or nothing when the buffer's lock stays taken for `patience`.
    std::optional<std::string> contents_within(std::chrono::milliseconds patience);

    // The kept bytes; the note that stands for the left-out ones is made by shown().
    class Kept {
      public:
        explicit Kept(std::size_t limit) : limit_(limit) {}
        std::size_t append(std::string_view bytes);
        std::string shown() const;

      private:
        struct Cuts;
        Cuts cuts() const;
        void append_to_tail(std::string_view bytes);

        std::size_t limit_;  // 0: no bound
        std::string head_;   // the first bytes, up to half the limit
        std::string tail_;  // the last bytes; once full, a ring whose oldest byte is at tail_start_
        std::size_t tail_start_ = 0;
        std::uint64_t left_out_ = 0;  // written after the head and gone from the tail
    };

  private:
    PoisonMutex<Kept> buffer_;
};

// What a capture keeps when TESTRUN_CAPTURE_LIMIT does not say: far more than a failure's
// report, and few enough bytes that a test printing without end stays cheap.
inline constexpr std::size_t kDefaultCaptureLimit = 8 * 1024 * 1024;

// The bound of the captures made from now on (0: none). The run sets it once, before any test.
void set_capture_limit(std::size_t limit) noexcept;
std::size_t capture_limit() noexcept;

using CaptureHandle = std::shared_ptr<OutputCapture>;

// The current thread's capture, or null when none is active.
CaptureHandle current_capture();
// Makes `capture` (possibly null) this thread's capture; returns the one it replaces.
CaptureHandle set_current_capture(CaptureHandle capture);

// The runner's print functions: to the capture when one is active, else to the console. A
// console write that fails is a failure "failed printing to stdout: {}" (or stderr).
void print(std::string_view text);
void eprint(std::string_view text);

template <class... Args>
void println(fmt::format_string<Args...> format, Args&&... args) {
    print(fmt::format(format, std::forward<Args>(args)...) + "\n");
}
template <class... Args>
void eprintln(fmt::format_string<Args...> format, Args&&... args) {
    eprint(fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// While alive, std::cout, std::cerr and std::clog write into the current thread's capture when
// one is active, and pass through to the console otherwise. A console write that fails is the
// same failure as for print and eprint, and it leaves the stream (cleared of the bad state the
// stream sets on the way out) once the failure is over.
class StandardStreamCapture {
  public:
    StandardStreamCapture();
    ~StandardStreamCapture();
    StandardStreamCapture(const StandardStreamCapture&) = delete;
    StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testrun
