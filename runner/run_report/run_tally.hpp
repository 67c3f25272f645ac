#pragma once
// A run's records: what a finished test produced, and the run's totals that the reports read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/checks/failure_record.hpp"
#include "runner/run_report/log_file.hpp"
#include "testrun/records.hpp"

namespace testrun {

struct TestOutcome {
    // The last four end the run, and the runner reports them on the way out
    // (runner/run/crash_watch). Crashed: the test ended the process by a fatal signal (or, on
    // Windows, an unhandled exception). EndedProcess: it called exit or quick_exit while tests
    // ran. TimedOut: it was still running when its time limit (--test-timeout) ran out; not to be
    // taken for TimeLimitExceeded, a test that ended but took longer than --ensure-time allows.
    // Interrupted: it was still running when the program was told to end (SIGINT, SIGTERM,
    // SIGHUP; Ctrl+C on Windows).
    enum class Kind {
        Ok,
        Failed,
        FailedWithMessage,
        Ignored,
        Benchmarked,
        TimeLimitExceeded,
        Crashed,
        EndedProcess,
        TimedOut,
        Interrupted
    };

    Kind kind = Kind::Ok;
    std::string message;  // FailedWithMessage and the four that end the run
    BenchSamples bench;   // Benchmarked
    // Ignored: how the test came to be ignored. By its mark, or because tests are not run in
    // this mode, it never ran. By a run-time skip, it ran and ended itself (testrun::skip), and
    // the skip's reason, if it gave one, stands as its descriptor's ignore message. Every report
    // shows both as ignored; JUnit gives a run-time skip a testcase of its own.
    enum class IgnoredBy : std::uint8_t { Mark, RunTimeSkip };
    IgnoredBy ignored_by = IgnoredBy::Mark;
    // FailedWithMessage: the test's result was reported already, and this one replaces it (a
    // thread the test started failed after it had ended). The console reports name the test
    // again; JUnit keeps one testcase per test.
    bool late = false;

    static TestOutcome ok() { return {Kind::Ok, {}, {}}; }
    static TestOutcome failed() { return {Kind::Failed, {}, {}}; }
    static TestOutcome failed_with_message(std::string m) {
        return {Kind::FailedWithMessage, std::move(m), {}};
    }
    static TestOutcome ignored() { return {Kind::Ignored, {}, {}}; }
    static TestOutcome run_time_skip() {
        TestOutcome outcome = ignored();
        outcome.ignored_by = IgnoredBy::RunTimeSkip;
        return outcome;
    }
    static TestOutcome benchmarked(BenchSamples s) { return {Kind::Benchmarked, {}, s}; }
    static TestOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}}; }
    static TestOutcome crashed(std::string m) { return {Kind::Crashed, std::move(m), {}}; }
    static TestOutcome ended_process(std::string m) {
        return {Kind::EndedProcess, std::move(m), {}};
    }
    static TestOutcome timed_out(std::string m) { return {Kind::TimedOut, std::move(m), {}}; }
    static TestOutcome interrupted(std::string m) { return {Kind::Interrupted, std::move(m), {}}; }

    bool is_failure() const noexcept {
        return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
               kind == Kind::TimeLimitExceeded || ended_run();
    }
    bool is_run_time_skip() const noexcept {
        return kind == Kind::Ignored && ignored_by == IgnoredBy::RunTimeSkip;
    }
    // The test never came to an end of its own: the run ended with it.
    bool ended_run() const noexcept {
        return kind == Kind::Crashed || kind == Kind::EndedProcess || kind == Kind::TimedOut ||
               kind == Kind::Interrupted;
    }
};

struct TestCompletion {
    std::size_t id = 0;
    TestDescriptor desc;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string output;  // captured bytes, not necessarily UTF-8
    // What was reported as the test ran, in the order it was, and its run-time skip if it ended
    // so (runner/checks/failure_record.hpp); a record's report place is one in `output`.
    std::vector<FailureRecord> failures{};
};

struct BenchMetric {
    double median = 0;
    double spread = 0;  // maximum minus minimum
};

struct RunTally {
    using Entry = std::pair<TestDescriptor, std::string>;  // descriptor and captured output

    std::uint64_t total = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t ignored = 0;
    std::uint64_t filtered_out = 0;
    std::uint64_t measured = 0;
    std::optional<Duration> elapsed;
    std::map<std::string, BenchMetric> metrics;  // by benchmark name
    std::vector<Entry> failures;
    std::vector<Entry> passed_tests;
    std::vector<Entry> ignored_tests;
    std::vector<Entry> time_limit_failures;
    std::optional<LogFile> log_file;
    bool display_output = false;
    // What ended the run when no test could be blamed for it (a crash of the runner's own
    // thread, an interruption while no test ran): "thread 'main' (4242) crashed: SIGBUS
    // (signal 7)". The run has failed then, whatever the counts say.
    std::optional<std::string> run_ending;

    // The verdict every report gives: no test failed and nothing else ended the run.
    bool succeeded() const noexcept { return failed == 0 && !run_ending; }
};

// "{median} ns/iter (+/- {spread})[ = {mb} MB/s]" with thousands grouping.
std::string bench_summary(const BenchSamples& samples);
// The thousands-grouped form of a nanosecond figure: 1234567.891 reads "1,234,567.89".
std::string group_thousands(double value);

}  // namespace testrun
