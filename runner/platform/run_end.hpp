#pragma once
// The end of a run, one small state machine for the whole process. Every way a run can end
// early goes through it: a crash (a signal; on Windows an exception or a fast fail), a call of
// exit or quick_exit, a test past its --test-timeout, and an interruption (SIGINT, SIGTERM,
// SIGHUP; console events on Windows). Its state is one atomic word, so that every transition is
// one atomic step, safe in a signal handler:
//
//              watch               claim              announce               close
//   Unwatched ───────▶ Watching ──────────▶ Ending ──────────▶ Announced ──────────▶ Closed
//     │   ▲               │                   └──────────┬──────────┘                 │
//     │   └── unwatch ────┘              no progress for 5 s: given up on             │
//     │                                                  ▼                            │
//     └── claim ──▶ Alone ─────────────────▶ the claimer ends the process ◀──────────┘
//
// Watching: a run is under way and its watcher thread (runner/run/ending_watch) waits. The first
// claim takes the end of the process for one ending; every later claim loses, and its thread
// waits for that end (or ends the process at once, for a second interruption or a crash inside
// the handling of its own ending). Ending: the claimer recorded what happened and woke the
// watcher, which tells the story on standard error (Announced), closes the run's reports and
// lets the claimer go (Closed). The claimer then ends the process as its kind says: by the
// crash's signal, with the failure status for an exit or a timeout, by the interrupting signal;
// a watcher that stops making progress is given up on. Alone: no watcher waits (no run is under
// way, or the watcher itself ended): the claimer writes one line itself and ends the process.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace testrun::platform {

inline constexpr std::size_t kEndingThreadNameSize = 256;

// The status a run with failures ends the process with.
inline constexpr int kFailureStatus = 101;

// How the process came to end while tests ran, and what `EndingRecord::code` holds then.
enum class EndingKind : std::uint8_t {
    Signal,     // a crash: the signal number
    Exception,  // a crash on Windows: the exception's code
    Exit,       // a call of exit: its status
    QuickExit,  // a call of quick_exit: its status
    Timeout,    // a test past its --test-timeout: nothing
    Interrupt,  // a signal to end the program (a console event on Windows): its number
};

// What the claimer of the end leaves for the watcher.
struct EndingRecord {
    std::uint32_t code = 0;
    EndingKind kind = EndingKind::Signal;
    bool status_known = true;  // false for an exit whose status the system does not tell
    std::uint64_t thread_id = 0;
    std::uint64_t test_mark = 0;  // the ended thread's mark (set_current_test_mark)
    bool main_thread = false;
    char thread_name[kEndingThreadNameSize] = {};  // the report name, NUL-terminated

    std::string_view name() const noexcept { return thread_name; }
};

enum class RunEndStage : std::uint8_t { Unwatched, Watching, Ending, Announced, Closed, Alone };

// How a claim went: won while a watcher waits (it tells the ending), won with none (the claimer
// tells it), or lost to an ending that came first.
enum class Claim : std::uint8_t { Watched, Alone, Lost };

class RunEnd {
  public:
    // Who claims for an interruption: no thread, since the handler returns to whatever the
    // thread it landed on was doing. No thread has this id.
    static constexpr std::uint64_t kInterruptClaimant = (std::uint64_t{1} << 56) - 1;

    constexpr RunEnd() noexcept = default;

    // Unwatched → Watching, for the catcher of the run in process `process_id`: false when a
    // catcher lives already (a run nested in a test) or an ending has claimed the process.
    bool watch(std::int64_t process_id) noexcept;
    // Watching → Unwatched as the run ends without an ending: false when an ending came first
    // (it wakes the watcher itself).
    bool unwatch() noexcept;
    // Lets the next catcher watch; the stage stays where it is.
    void drop_catcher() noexcept;

    // The first claim of the end of the process: Watching → Ending, Unwatched → Alone.
    // `claimant` is the claiming thread's id, or kInterruptClaimant.
    Claim claim(std::uint64_t claimant) noexcept;
    // The same, only while a watcher waits (an interruption): Watching → Ending; false otherwise.
    bool claim_watched(std::uint64_t claimant) noexcept;
    // For the watcher: Ending → Announced, once the story's head is on standard error; then
    // → Closed, once the reports are closed and the claimer may go.
    void announce() noexcept;
    void close() noexcept;

    RunEndStage stage() const noexcept;
    // The claimer of the end, or 0 while nothing has claimed it.
    std::uint64_t claimant() const noexcept;
    // A watcher tells an ending: Watching, or an ending claimed while it was.
    bool watched() const noexcept;
    // An ending has claimed the process, which is on its way to its end.
    bool ending() const noexcept;
    // The process whose run is watched: a child that a test forks inherits this state, not the
    // watcher.
    bool watches_process(std::int64_t process_id) const noexcept;

    void set_watcher(std::uint64_t thread_id) noexcept;
    bool is_watcher(std::uint64_t thread_id) const noexcept;
    // Counted by the watcher as it writes an ending's report (note_watcher_progress).
    void note_progress() noexcept;
    std::uint64_t progress() const noexcept;

    // A run that ended with failures: an exit afterwards must not end the process as a pass.
    void note_failed_run() noexcept;
    bool run_failed() const noexcept;

    // Written by the claimer only, before it wakes the watcher (the wake orders it before the
    // watcher's read).
    EndingRecord& record() noexcept { return record_; }

  private:
    static constexpr std::uint64_t word(RunEndStage stage, std::uint64_t claimant) noexcept {
        return static_cast<std::uint64_t>(stage) | (claimant << 8);
    }
    static constexpr RunEndStage stage_of(std::uint64_t word) noexcept {
        return static_cast<RunEndStage>(word & 0xFF);
    }
    // One step from `from` to `to`, keeping the claimant: false when the stage was not `from`.
    bool advance(RunEndStage from, RunEndStage to) noexcept;

    std::atomic<std::uint64_t> state_{0};  // the stage in the low byte, the claimant above it
    std::atomic<bool> catcher_lives_{false};
    std::atomic<std::int64_t> process_{0};
    std::atomic<std::uint64_t> watcher_thread_{0};  // thread ids are never 0
    std::atomic<std::uint64_t> progress_{0};
    std::atomic<bool> run_failed_{false};
    EndingRecord record_;
};

// The process's own.
RunEnd& run_end() noexcept;

// The name of a stage, for tests and diagnostics: "Watching".
std::string_view stage_name(RunEndStage stage) noexcept;

}  // namespace testrun::platform
