#pragma once
// Telling an ending of the run before the process ends with it (the state machine:
// runner/platform/run_end.hpp; the catching: runner/platform/crash_signals.hpp). The watcher, a
// thread started with the run, is woken by the thread that claimed the end; it reads the board
// of tests under way (runner/run/test_board), puts the ending on the test to blame, writes to
// standard error what happened, on which thread, and the tests still running (Announced); has
// the run close its reports with the ended tests as failed (Closed); then adds the blamed test's
// captured output, for as long as the ended thread's patience allows, and lets the ended thread
// end the process. A crash fails the test it is put on; an exit fails it too, or every test
// under way when none can be blamed; a test past its timeout fails; an interruption fails every
// test still running. What no test can be blamed for still closes the reports, with the run
// failed. Every lock the watcher takes, it waits for a bounded time only
// (runner/platform/ending_patience.hpp): the ending may have stopped the very thread that holds
// it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/crash_signals.hpp"
#include "runner/run/test_board.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/thread.hpp"

namespace testrun {

// The test an ending is put on: the one whose mark the ended thread carries; else, for a thread
// that no test claims (one started before the run or by a test that has ended) and that is not
// the main thread, the only test under way. Null when there is no such test.
const RunningTest* blamed_test(const platform::EndingRecord& record,
                               const std::vector<RunningTest>& running);

// What happened and where, as the story and the outcome's message tell it.
struct Happening {
    std::string what;  // "crashed: SIGSEGV (signal 11)", "ended the process with exit(0)"
    std::string thread_name;
    std::uint64_t thread_id = 0;  // 0 where it is not known
};

// The record's happening, on the thread it names.
Happening happening_of(const platform::EndingRecord& record);

// The message of the ended test's outcome: "{what} on thread '{thread}'".
std::string ending_message(const Happening& happening);

// What the watcher writes to standard error. `running` is nothing when the board could not be
// read, `output` when the blamed test's buffer could not.
struct EndingStory {
    const Happening& happening;
    const std::optional<std::vector<RunningTest>>& running;
    const RunningTest* blamed;
    const std::optional<std::string>& output;
};
// The headline and the tests still running: written first.
std::string ending_story_head(const EndingStory& story);
// The blamed test's captured output: written once the reports are closed.
std::string ending_story_output(const EndingStory& story);

// Written when the run could not close its reports.
inline constexpr std::string_view kReportsNotClosedNote =
    "note: the reports could not be closed: the runner's report stayed locked or failed\n";

// A test the run ended with, as the run records it.
struct EndedTest {
    std::size_t id = 0;
    TestDescriptor desc;
    TestOutcome outcome;
    std::string output;  // where empty, the output of the test's completion if it came in
};

// How the run's reports are closed after an ending: the tests it ended, failed; and what ended
// the run when no test could be blamed for it.
struct ReportClosing {
    std::vector<EndedTest> ended;
    std::optional<std::string> run_ending;
};

class EndingWatch {
  public:
    // Closes the run's reports (on the watcher thread); false when it could not.
    using CloseReports = std::function<bool(ReportClosing closing)>;

    // Installs the catcher and starts the watcher. Without a watcher (a nested run, or a system
    // that refuses a thread), an ending writes its one line and ends the process at once.
    // `timeout` is the run's --test-timeout, in seconds as the reports show it.
    EndingWatch(std::shared_ptr<TestBoard> board, CloseReports close_reports,
                std::string timeout = {});
    // Stops the watcher (after it has finished with an ending it may be telling) and puts back
    // the handlers the process had.
    ~EndingWatch();
    EndingWatch(const EndingWatch&) = delete;
    EndingWatch& operator=(const EndingWatch&) = delete;

    // For the run loop, when test `id` has run past its timeout: the watcher tells it as the end
    // of the run, and the process ends with the failure status. Does not return. The test is
    // failed even where it has just left the board (it ended as its time ran out) or has not yet
    // reached it (its thread is still starting): the run loop has not seen it end in time.
    [[noreturn]] void end_at_timeout(std::size_t id, const TestDescriptor& desc);

    // For the run loop, when the run has ended with failures: a thread it leaves behind (a test
    // that fail-fast abandoned) that calls exit now must not end the process as a pass. Only the
    // process's own run says so, not one nested in a test.
    void note_failed_run() noexcept;

  private:
    void watch();
    // Where the thread that received an interruption could not wait for the report: a thread
    // that does, and ends the process by the interruption. False when none could be started.
    bool start_interrupt_waiter(const platform::EndingRecord& record);
    void report(const platform::EndingRecord& record);
    const RunningTest* blame(const platform::EndingRecord& record,
                             const std::optional<std::vector<RunningTest>>& running) const;
    Happening happening_for(const platform::EndingRecord& record, const RunningTest* blamed) const;
    ReportClosing closing_for(const platform::EndingRecord& record, const Happening& happening,
                              const std::vector<RunningTest>& running, const RunningTest* blamed,
                              const std::optional<std::string>& output) const;

    platform::EndingCatcher catcher_;
    std::shared_ptr<TestBoard> board_;
    CloseReports close_reports_;
    std::string timeout_;
    // The test past its timeout, as the run loop hands it over: set before the watcher is woken,
    // which orders it before the watcher's read.
    std::optional<RunningTest> timed_out_;
    std::optional<Thread> watcher_;
};

}  // namespace testrun
