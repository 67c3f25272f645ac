#pragma once
// Catching the end of a process by a crash, so that a run can be reported before the process
// ends. On POSIX systems: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT; on Windows: exceptions that
// no one handles, and SIGABRT. The thread that crashes first records itself, wakes the crash
// watcher (a thread of the runner that does the writing, where allocating and locking are
// allowed: runner/run/crash_watch) and waits for it to finish, a few seconds at most. Then the
// process ends as it would have without the catcher: by the same signal, or with the
// exception's code as its status. Threads that crash after the first one wait for that end.
//
// A stack overflow keeps its own report (runner/platform/stack_guard), written first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/failure/fixed_text.hpp"

namespace testrun::platform {

// How long the crashed thread waits for the watcher before it ends the process regardless.
inline constexpr int kCrashWatcherPatienceMs = 5000;

inline constexpr std::size_t kCrashThreadNameSize = 256;

// What the first thread to crash leaves for the watcher.
struct CrashRecord {
    std::uint32_t code = 0;  // the signal number, or on Windows an exception's code
    bool exception = false;  // true when `code` is a Windows exception code
    std::uint64_t thread_id = 0;
    std::uint64_t test_mark = 0;  // the crashed thread's mark (set_current_test_mark)
    bool main_thread = false;
    char thread_name[kCrashThreadNameSize] = {};  // the report name, NUL-terminated

    std::string_view name() const noexcept { return thread_name; }
};

// "SIGSEGV (signal 11)"; on Windows also "access violation (exception 0xC0000005)".
std::string crash_cause(const CrashRecord& record);
void add_crash_cause(FixedText& text, const CrashRecord& record) noexcept;

// The line for a crash that no test is known for:
// "\nthread '{name}' ({id}) crashed: {cause}\n".
void add_thread_crash_line(FixedText& text, const CrashRecord& record) noexcept;

// A number that tells which test the calling thread works for (0: none). Threads started through
// the runner's spawn_thread take their starter's mark.
void set_current_test_mark(std::uint64_t mark) noexcept;
std::uint64_t current_test_mark() noexcept;

// The catcher of one run. While it lives, a crash of any thread is handed to the one thread that
// calls wait_for_crash.
class CrashCatcher {
  public:
    // Installs the handlers. Inactive (catches nothing) while another catcher lives, or when
    // the system refuses what the hand-off needs.
    CrashCatcher();
    // Puts back the handlers that were in place.
    ~CrashCatcher();
    CrashCatcher(const CrashCatcher&) = delete;
    CrashCatcher& operator=(const CrashCatcher&) = delete;

    bool active() const noexcept { return active_; }

    // For the watcher thread: blocks until a thread crashes (its record) or stop() is called
    // (nothing).
    std::optional<CrashRecord> wait_for_crash();
    // For the watcher: the crash has been announced on standard error, so that the crashed
    // thread, should it tire of waiting, does not announce it again.
    void note_announced() noexcept;
    // For the watcher: lets the crashed thread end the process.
    void release_crashed_thread() noexcept;
    // For the owner: ends the watcher's wait; a later crash ends the process at once.
    void stop() noexcept;

  private:
    bool active_ = false;
};

// What the platform's handler does with a crash of the calling thread (crash_signals.cpp): the
// first crasher is recorded, wakes the watcher and waits for it; the answer says whether the
// thread is to end the process now or wait for another thread to end it.
enum class CrashResponse { EndProcess, WaitForTheEnd };
CrashResponse respond_to_crash(std::uint32_t code, bool exception) noexcept;

// What both systems' catchers share: one catcher at a time, and the hand-off opened for it.
namespace crash_catcher {

// False when another catcher lives, or the hand-off cannot be opened.
bool start_watching() noexcept;
void end_watching() noexcept;

}  // namespace crash_catcher

// The hand-off between the crashed thread and the watcher, one per process (pipes on POSIX
// systems, events on Windows). Every call the crashed thread makes is safe in a signal handler.
namespace crash_handoff {

enum class Wake : char { Crash = 'c', Stop = 's' };

bool open() noexcept;
void close() noexcept;
void wake(Wake why) noexcept;
// Blocks until woken; Stop when the hand-off fails.
Wake wait_woken() noexcept;
void release() noexcept;
// True when released within `milliseconds`.
bool await_release(int milliseconds) noexcept;

}  // namespace crash_handoff

}  // namespace testrun::platform
