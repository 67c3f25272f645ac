#pragma once
// Catching the ends of a process while a run is under way, so that the run can be reported
// before the process ends (the state machine they all go through: runner/platform/run_end.hpp).
// On POSIX systems: the crash signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, and the
// interruptions SIGINT, SIGTERM and SIGHUP; on Windows: exceptions that no one handles, SIGABRT,
// a fast fail, and the console's Ctrl+C, Ctrl+Break and closing. A call of exit or quick_exit
// comes here from runner/platform/exit_catch, and a test past its --test-timeout from the run
// loop.
//
// The first ending claims the end of the process, records itself, wakes the watcher (a thread of
// the runner that does the writing, where allocating and locking are allowed:
// runner/run/ending_watch) and waits for it to finish, a few seconds at most
// (runner/platform/ending_patience.hpp). Then the process ends as it would have without the
// runner: by the crash's signal, or with the exception's code as its status; with the failure
// status after an exit or a timeout. Threads that end the process after the first one wait for
// that end.
//
// An interruption is handed to the watcher without holding up the thread it landed on: that may
// be the very thread that writes the report. The process then ends by that signal (with the
// system's status for an interrupted program on Windows). A second interruption while an ending
// is reported ends the process at once. An interruption that the program ignored or handled
// itself when the run started is left to it.
//
// A stack overflow keeps its own report (runner/platform/stack_guard), written first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/platform/fixed_text.hpp"
#include "runner/platform/run_end.hpp"

namespace testrun::platform {

// Fills `record` for the calling thread: the code (nothing where the system does not tell an
// exit's status), the kind, the thread's id, whether it is the main thread, and its report
// name. The test mark is left as it is.
void describe_calling_thread(EndingRecord& record, std::optional<std::uint32_t> code,
                             EndingKind kind) noexcept;

// "SIGSEGV (signal 11)"; on Windows also "access violation (exception 0xC0000005)"; for an
// interruption "SIGTERM (signal 15)", on Windows "Ctrl+C (console event 0)".
std::string crash_cause(const EndingRecord& record);
void add_crash_cause(FixedText& text, const EndingRecord& record) noexcept;

// What happened, as the reports say it: "crashed: {cause}" for a crash, "ended the process
// with exit({status})" or "... with quick_exit({status})" for an exit ("... with exit" where the
// status is not known), "interrupted by {cause}" for an interruption. The watcher words a
// timeout itself, with the test and the limit.
std::string what_happened(const EndingRecord& record);
void add_what_happened(FixedText& text, const EndingRecord& record) noexcept;

// "thread '{name}' ({id}) {what happened}".
void add_thread_and_what_happened(FixedText& text, const EndingRecord& record) noexcept;

// The line for an ending that no watcher tells: "\nthread '{name}' ({id}) {what happened}\n";
// for an interruption, which no thread is to blame for, "\nthe run was interrupted by {cause}\n".
void add_ending_line(FixedText& text, const EndingRecord& record) noexcept;

// A number that tells which test the calling thread works for (0: none). Threads started through
// the runner's spawn_thread take their starter's mark.
void set_current_test_mark(std::uint64_t mark) noexcept;
std::uint64_t current_test_mark() noexcept;

// The catcher of one run: installs the handlers and watches the run (RunEnd::watch). While it
// lives, an ending of any thread is handed to the one thread that calls wait_for_ending.
class EndingCatcher {
  public:
    // Inactive (catches nothing) while another catcher lives, or when the system refuses what
    // the hand-off needs.
    EndingCatcher();
    // Puts back the handlers that were in place.
    ~EndingCatcher();
    EndingCatcher(const EndingCatcher&) = delete;
    EndingCatcher& operator=(const EndingCatcher&) = delete;

    bool active() const noexcept { return active_; }

    // For the watcher thread: blocks until an ending is handed over (its record) or stop() is
    // called (nothing).
    std::optional<EndingRecord> wait_for_ending();
    // For the watcher: the ending has been announced on standard error, so that the ended
    // thread, should it tire of waiting, does not announce it again.
    void note_announced() noexcept;
    // For the watcher: the reports are closed; lets the ended thread end the process.
    void release_ended_thread() noexcept;
    // For the owner: ends the watcher's wait; a later ending is told by its own thread.
    void stop() noexcept;

  private:
    bool active_ = false;
};

// What the platform's handler does with a crash of the calling thread: the first crash claims
// the end and is handed over; the answer says whether the thread is to end the process now or
// wait for another thread to end it.
enum class CrashResponse { EndProcess, WaitForTheEnd };
CrashResponse respond_to_crash(std::uint32_t code, EndingKind kind) noexcept;

// What a call of exit or quick_exit does: go on as the program asked when no run is under way
// in this process (with the failure status instead when a run has failed: an exit from a thread
// a failed run left behind must not turn it into a pass); else the first exit claims the end
// and is handed over, and the process then ends with the failure status. `status` is nothing
// where the system does not tell it (Windows).
enum class ExitResponse { GoOn, EndWithFailure, WaitForTheEnd };
ExitResponse respond_to_exit(EndingKind kind, std::optional<int> status) noexcept;

// For the run loop, when the test of `test_mark` has run past its --test-timeout: claims the end
// and hands it over, returning once the watcher is done or has taken too long. False when
// another ending came first.
bool hand_over_timeout(std::uint64_t test_mark) noexcept;

// What the platform's handler does with an interruption: true when it claimed the end and was
// handed to the watcher; false when the process is to end by it at once, as without the runner
// (no run is watching, this is a forked child of the run, or another ending is under way and
// this is a second interruption).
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

// For whatever the watcher writes while it reports an ending (the closing reports, the story on
// standard error): a sign that it is still at work. The ended thread's patience runs from the
// last such sign, so that a report of many megabytes on a loaded machine is not cut short, while
// a watcher that is stuck is still given up on. Costs an atomic load when no ending is reported.
void note_watcher_progress() noexcept;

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

// For a run that has ended with failures: an exit afterwards ends with the failure status.
void note_run_failed() noexcept;

// Claims the end of the process for the calling thread (RunEnd::claim): false when another
// ending came first.
bool claim_process_end() noexcept;

// The calling process's id, as the run's catcher records it (RunEnd::watch).
std::int64_t current_process_id() noexcept;

// What both systems' catchers share: the run watched (RunEnd::watch) and the hand-off opened for
// it. False when another catcher lives, or the hand-off cannot be opened.
namespace ending_catcher {

bool start_watching() noexcept;
void end_watching() noexcept;

}  // namespace ending_catcher

// The hand-off between the ended thread and the watcher, one per process (pipes on POSIX
// systems, events on Windows). Every call the ended thread makes is safe in a signal handler.
namespace ending_handoff {

enum class Wake : char { Ending = 'e', Stop = 's' };

bool open() noexcept;
void close() noexcept;
void wake(Wake why) noexcept;
// Blocks until woken; Stop when the hand-off fails.
Wake wait_woken() noexcept;
void release() noexcept;
// True when released within `milliseconds`.
bool await_release(int milliseconds) noexcept;

}  // namespace ending_handoff

}  // namespace testrun::platform
