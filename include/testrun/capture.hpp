#pragma once
// Per-thread output capture. While a capture is active on a thread, the runner's print
// functions, std::cout/std::cerr/std::clog (once redirected) and failure reports of that thread
// go into the capture's buffer instead of the console.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "testrun/poison_mutex.hpp"

namespace testrun {

// A test's output buffer, shared by every thread that writes into it.
class OutputCapture {
  public:
    // Returns where the bytes begin in the buffer.
    std::size_t append(std::string_view bytes);
    // A copy of everything written so far, also when a failing writer poisoned the lock.
    std::string contents();
    // The same, or nothing when the buffer's lock stays taken for `patience`.
    std::optional<std::string> contents_within(std::chrono::milliseconds patience);

  private:
    PoisonMutex<std::string> buffer_;
};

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
