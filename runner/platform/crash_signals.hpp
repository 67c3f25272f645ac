#pragma once
// Catching the end of a process by a crash, so that a run can be reported before the process
// ends. On POSIX systems: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT; on Windows: exceptions that
// no one handles, and SIGABRT. The thread that crashes first records itself, wakes the crash
// watcher (a thread of the runner that does the writing, where allocating and locking are
// allowed: runner/run/crash_watch) and waits for it to finish, a few seconds at most. Then the
// process ends as it would have without the catcher: by the same signal, or with the
// exception's code as its status. Threads that crash after the first one wait for that end.
//
// A test that calls exit or quick_exit while tests run is handed to the watcher the same way
// (runner/platform/exit_catch), and the process then ends with the failure status instead. So is
// a test that the run loop finds past its time limit. Whichever of these comes first claims the
// end of the process; every later one waits for it.
//
// An interruption (SIGINT, SIGTERM or SIGHUP on POSIX systems; Ctrl+C, Ctrl+Break or the closing
// of the console on Windows) claims the end of the process too, and is handed to the watcher
// without holding up the thread it landed on: that may be the very thread that writes the
// report. The process then ends by that signal (with the system's status for an interrupted
// program on Windows). A second interruption while an ending is reported ends the process at
// once. An interruption that the program ignored or handled itself when the run started is left
// to it.
//
// A stack overflow keeps its own report (runner/platform/stack_guard), written first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/platform/fixed_text.hpp"

namespace testrun::platform {

// How long the crashed thread waits for the watcher before it ends the process regardless.
inline constexpr int kCrashWatcherPatienceMs = 5000;

inline constexpr std::size_t kCrashThreadNameSize = 256;

// How the process came to end while tests ran, and what `CrashRecord::code` holds then.
enum class Ending : std::uint8_t {
    Signal,     // a crash: the signal number
    Exception,  // a crash on Windows: the exception's code
    Exit,       // a call of exit: its status
    QuickExit,  // a call of quick_exit: its status
    TimeLimit,  // a test past its time limit: nothing
    Interrupt,  // a signal to end the program (a console event on Windows): its number
};

// What the first thread to end the process leaves for the watcher.
struct CrashRecord {
    std::uint32_t code = 0;
    Ending ending = Ending::Signal;
    bool status_known = true;  // false for an exit whose status the system does not tell
    std::uint64_t thread_id = 0;
    std::uint64_t test_mark = 0;  // the crashed thread's mark (set_current_test_mark)
    bool main_thread = false;
    char thread_name[kCrashThreadNameSize] = {};  // the report name, NUL-terminated

    std::string_view name() const noexcept { return thread_name; }
};

// Fills `record` for the calling thread: the code (nothing where the system does not tell an
// exit's status), the ending, the thread's id, whether it is the main thread, and its report
// name. The test mark is left as it is.
void describe_calling_thread(CrashRecord& record, std::optional<std::uint32_t> code,
                             Ending ending) noexcept;

// "SIGSEGV (signal 11)"; on Windows also "access violation (exception 0xC0000005)"; for an
// interruption "SIGTERM (signal 15)", on Windows "Ctrl+C (console event 0)".
std::string crash_cause(const CrashRecord& record);
void add_crash_cause(FixedText& text, const CrashRecord& record) noexcept;

// What happened, as the reports say it: "crashed: {cause}" for a crash, "ended the process
// with exit({status})" or "... with quick_exit({status})" for an exit ("... with exit" where the
// status is not known), "interrupted by {cause}" for an interruption. The watcher words a time
// limit itself, with the test and the limit.
std::string what_happened(const CrashRecord& record);
void add_what_happened(FixedText& text, const CrashRecord& record) noexcept;

// "thread '{name}' ({id}) {what happened}".
void add_thread_and_what_happened(FixedText& text, const CrashRecord& record) noexcept;

// The line for a crash or exit that no test is known for:
// "\nthread '{name}' ({id}) {what happened}\n"; for an interruption, which no thread is to blame
// for, "\nthe run was interrupted by {cause}\n".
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
CrashResponse respond_to_crash(std::uint32_t code, Ending ending) noexcept;

// For whatever the watcher writes while it reports an ending (the closing reports, the story on
// standard error): a sign that it is still at work. The ended thread's patience runs from the
// last such sign, so that a report of many megabytes on a loaded machine is not cut short, while
// a watcher that is stuck is still given up on. Costs an atomic load when no ending is reported.
void note_watcher_progress() noexcept;

// What a call of exit or quick_exit does: go on as the program asked when no run is under way
// in this process (with the failure status instead when a run has failed: an exit from a thread
// a failed run left behind must not turn it into a pass); else the first exit is recorded,
// wakes the watcher and waits for it, and the process then ends with the failure status.
// `status` is nothing where the system does not tell it (Windows).
enum class ExitResponse { GoOn, EndWithFailure, WaitForTheEnd };
ExitResponse respond_to_exit(Ending ending, std::optional<int> status) noexcept;

// The status a run with failures ends the process with.
inline constexpr int kFailureStatus = 101;

// What the platform's handler does with an interruption: true when it is recorded and the
// watcher woken to report it; false when the process is to end by it at once, as without the
// runner (no run is watching, this is a forked child of the run, or another ending is under way
// and this is a second interruption).
bool hand_interrupt_to_watcher(std::uint32_t code) noexcept;

// Where the thread that received the interruption cannot wait for the watcher (a POSIX signal
// handler), the watcher starts one that does: it waits as a crashed thread waits, and ends the
// process by the interruption once the report is done or the watcher has taken too long.
inline constexpr bool kInterruptWaiterNeeded =
#if defined(_WIN32)
    false;
#else
    true;
#endif
[[noreturn]] void end_after_interrupt_report(std::uint32_t code) noexcept;
// Ends the process as the interruption would have without the runner.
[[noreturn]] void end_by_interrupt(std::uint32_t code) noexcept;

// True when a crash of the calling thread is reported by a watcher of this process: output
// captured so far then goes into the report rather than straight to standard output.
bool crash_goes_to_watcher() noexcept;

// Ends the process where a failure cannot unwind, by a fast fail that a run's watcher reports as
// a crash of the calling thread. On POSIX systems the fast fail is an abort, whose signal the
// watcher is handed; on Windows no handler sees a fast fail, so the watcher is handed the end
// first ("fast fail (exception 0xC0000409)"), and the process then ends by the fast fail.
[[noreturn]] void fast_fail_after_crash_report() noexcept;

// A test may change what a crash signal does (a default action, a handler of its own that
// returns), and a later crash would then end the process unreported. On POSIX systems the
// program's sigaction and signal stand in front of the C library's and note such a change with
// the mark of the thread that made it (what they set still takes effect at once): the mark, or
// nothing when no change is pending. Costs an atomic load. Never anything on Windows.
std::optional<std::uint64_t> crash_handlers_changed_by() noexcept;
// Puts the crash handlers back, whatever changed them and however (a raw system call as well),
// and unblocks the crash signals on the calling thread; nothing when no catcher is active.
void rearm_crash_handlers() noexcept;

// For the run loop, when the test of `test_mark` has run past its time limit: claims the end of
// the process and hands it to the watcher, returning once the watcher is done or has taken too
// long. False when another thread's ending came first.
bool hand_over_time_limit(std::uint64_t test_mark) noexcept;

// For a run that has ended with failures: an exit afterwards ends with the failure status.
void note_run_failed() noexcept;

// Claims the end of the process for the calling thread: true for the first claim (a crash, an
// exit or a time limit), false when another thread's ending is under way.
bool claim_process_end() noexcept;

// What both systems' catchers share: one catcher at a time, and the hand-off opened for it.
namespace crash_catcher {

// False when another catcher lives, or the hand-off cannot be opened.
bool start_watching() noexcept;
void end_watching() noexcept;
// False in a child that a test forked from the watched process (POSIX systems).
bool in_watched_process() noexcept;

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
