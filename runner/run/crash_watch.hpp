#pragma once
// Reporting a crash before the process ends with it (runner/platform/crash_signals). The run
// keeps a board of the tests under way. The crash watcher, a thread started with the run, is
// woken by the thread that crashed; it writes to standard error which test crashed, on which
// thread and by which signal, and the tests still running; has the run close its reports with the
// crashed test as failed; then adds the crashed test's captured output, for as long as the
// crashed thread's patience allows, and lets the crashed thread end the process. A test that
// calls exit or quick_exit, or one past its time limit, ends the run the same way, and so does an
// interruption (SIGINT, SIGTERM, SIGHUP), which fails every test still running. What no test can
// be blamed for still closes the reports, with the run failed. Every lock the watcher takes, it
// waits for a bounded time only: the crash may have stopped the very thread that holds it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/crash_signals.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/capture.hpp"
#include "testrun/thread.hpp"

namespace testrun {

// How long the watcher waits for each lock; together they stay well inside the crashed
// thread's patience (platform::kCrashWatcherPatienceMs).
inline constexpr std::chrono::milliseconds kCrashBoardPatience{1000};
inline constexpr std::chrono::milliseconds kCrashCapturePatience{1000};
inline constexpr std::chrono::milliseconds kCrashReportPatience{2000};
// The captured output is copied until this long after the watcher was woken, which leaves the
// crashed thread's patience a margin.
inline constexpr std::chrono::milliseconds kCrashOutputDeadline{4500};

// A test under way, as the watcher reads it off the board.
struct RunningTest {
    std::size_t id = 0;
    TestDescriptor desc;
    CaptureHandle capture;
    std::string thread_name;
    std::uint64_t thread_id = 0;
};

class CrashBoard {
  public:
    // A test's place on the board; ending it (or destroying it) takes the test off and gives
    // the thread back the mark it had before.
    class Presence {
      public:
        Presence() = default;
        Presence(Presence&& other) noexcept;
        Presence& operator=(Presence&&) = delete;
        ~Presence() { end(); }
        void end() noexcept;

      private:
        friend class CrashBoard;
        Presence(CrashBoard* board, std::size_t id, std::uint64_t previous_mark)
            : board_(board), id_(id), previous_mark_(previous_mark) {}
        CrashBoard* board_ = nullptr;
        std::size_t id_ = 0;
        std::uint64_t previous_mark_ = 0;
    };

    // On the thread that runs test `id`, for as long as it runs: the thread, and the threads it
    // starts through spawn_thread, are marked as the test's. `desc` must outlive the presence.
    Presence enter(std::size_t id, const TestDescriptor& desc, CaptureHandle capture);

    // A copy of the board, or nothing when its lock stays taken for `patience`.
    std::optional<std::vector<RunningTest>> read_within(std::chrono::milliseconds patience);

    CrashBoard();

  private:
    struct Entry {
        std::size_t id;
        const TestDescriptor* desc;
        CaptureHandle capture;
        // The thread's name as its start gave it, which lasts while the test runs; or a copy.
        const std::string* started_name;
        std::string own_name;
        std::uint64_t thread_id;

        const std::string& thread_name() const {
            return started_name != nullptr ? *started_name : own_name;
        }
    };

    void leave(std::size_t id) noexcept;
    // With the lock held, as a test leaves: the crash handlers go back where that test, or one
    // that has ended, changed them; and where the test ran on the runner's own thread, that
    // thread gets the crash signals back too.
    void rearm_after(const Entry& leaving) const noexcept;

    std::mutex lock_;
    std::vector<Entry> running_;
    std::uint64_t runner_thread_id_;  // the thread that made the board, the run loop's
};

// The mark of the thread that runs test `id` (0 is no test).
inline std::uint64_t test_mark_of(std::size_t id) {
    return static_cast<std::uint64_t>(id) + 1;
}

// The test a crash is put on: the one whose mark the crashed thread carries; else, for a thread
// that no test claims (one started before the run or by a test that has ended) and that is not
// the main thread, the only test under way. Null when there is no such test.
const RunningTest* blamed_test(const platform::CrashRecord& record,
                               const std::vector<RunningTest>& running);

// What happened and where, as the story and the outcome's message tell it.
struct Happening {
    std::string what;  // "crashed: SIGSEGV (signal 11)", "ended the process with exit(0)"
    std::string thread_name;
    std::uint64_t thread_id = 0;  // 0 where it is not known
};

// The record's happening, on the thread it names.
Happening happening_of(const platform::CrashRecord& record);

// The message of the ended test's outcome: "{what} on thread '{thread}'".
std::string crash_message(const Happening& happening);

// What the watcher writes to standard error. `running` is nothing when the board could not be
// read, `output` when the crashed test's buffer could not.
struct CrashStory {
    const Happening& happening;
    const std::optional<std::vector<RunningTest>>& running;
    const RunningTest* blamed;
    const std::optional<std::string>& output;
};
// The headline and the tests still running: written first.
std::string crash_story_head(const CrashStory& story);
// The blamed test's captured output: written once the reports are closed.
std::string crash_story_output(const CrashStory& story);

// Written when the run could not close its reports.
inline constexpr std::string_view kReportsNotClosedNote =
    "note: the reports could not be closed: the runner's report stayed locked or failed\n";

// A test the run ended with, as the run records it.
struct CrashedTest {
    std::size_t id = 0;
    TestDescriptor desc;
    TestOutcome outcome;
    std::string output;  // where empty, the output of the test's completion if it came in
};

// How the run's reports are closed after an ending: the tests it ended, failed; and what ended
// the run when no test could be blamed for it.
struct ReportClosing {
    std::vector<CrashedTest> ended;
    std::optional<std::string> run_ending;
};

class CrashWatch {
  public:
    // Closes the run's reports (on the watcher thread); false when it could not.
    using CloseReports = std::function<bool(ReportClosing closing)>;

    // Installs the catcher and starts the watcher. Without a watcher (a nested run, or a system
    // that refuses a thread), a crash writes its one line and ends the process at once.
    // `time_limit` is the run's limit on a test's time, in seconds as the reports show it.
    CrashWatch(std::shared_ptr<CrashBoard> board, CloseReports close_reports,
               std::string time_limit = {});
    // Stops the watcher (after it has finished with a crash it may be handling) and puts back
    // the handlers the process had.
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;

    // For the run loop, when test `id` has run past the time limit: the watcher reports it as the
    // end of the run, and the process ends with the failure status. Does not return. The test is
    // failed even where it has just left the board (it ended as its time ran out) or has not yet
    // reached it (its thread is still starting): the run loop has not seen it end in time.
    [[noreturn]] void end_at_time_limit(std::size_t id, const TestDescriptor& desc);

    // For the run loop, when the run has ended with failures: a thread it leaves behind (a test
    // that fail-fast abandoned) that calls exit now must not end the process as a pass. Only the
    // process's own run says so, not one nested in a test.
    void note_failed_run() noexcept;

  private:
    void watch();
    // Where the thread that received an interruption could not wait for the report: a thread
    // that does, and ends the process by the interruption. False when none could be started.
    bool start_interrupt_waiter(const platform::CrashRecord& record);
    void report(const platform::CrashRecord& record);
    Happening happening_for(const platform::CrashRecord& record, const RunningTest* blamed) const;
    ReportClosing closing_for(const platform::CrashRecord& record, const Happening& happening,
                              const std::vector<RunningTest>& running, const RunningTest* blamed,
                              const std::optional<std::string>& output) const;

    platform::CrashCatcher catcher_;
    std::shared_ptr<CrashBoard> board_;
    CloseReports close_reports_;
    std::string time_limit_;
    // The test past its time limit, as the run loop hands it over: set before the watcher is
    // woken, which orders it before the watcher's read.
    std::optional<RunningTest> time_limited_;
    std::optional<Thread> watcher_;
};

}  // namespace testrun
