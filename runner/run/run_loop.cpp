#include "runner/run/run_loop.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/ending_patience.hpp"
#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/registry/environments.hpp"
#include "runner/run/ending_watch.hpp"
#include "runner/run/environments.hpp"
#include "runner/run/late_failures.hpp"
#include "runner/run/outcome.hpp"
#include "runner/run/run_one.hpp"
#include "runner/run/shuffle.hpp"
#include "runner/run_report/junit_writer.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/run_report/tee_writer.hpp"
#include "runner/run_report/writer_factory.hpp"
#include "runner/selection/selection.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/io_error.hpp"
#include "testrun/patient_lock.hpp"

namespace testrun {

namespace {

using Clock = std::chrono::steady_clock;

// The long-running notice comes once per test, this long after it started.
constexpr auto kLongRunningAfter = std::chrono::seconds(60);

// A worker whose test has ended is joined only this many completions later (Run::retire).
constexpr std::size_t kWorkersLeftToEnd = 8;

struct QueuedTest {
    std::size_t id;
    const TestDescriptor* desc;  // in the caller's table or the prepared run's copies
};

std::size_t longest_benchmark_name(std::span<const TestDescriptor> entries) {
    std::size_t width = 0;
    for (const TestDescriptor& desc : entries) {
        if (desc.function.kind == TestFunctionKind::Benchmark) {
            width = std::max(width, desc.name.text.size());
        }
    }
    return width;
}

std::optional<std::uint64_t> shuffle_seed_for(const RunSettings& settings) {
    if (settings.shuffle_seed) {
        return settings.shuffle_seed;
    }
    if (!settings.shuffle) {
        return std::nullopt;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        fail("Failed to get system time: the clock reads before the Unix epoch",
             Location::current());
    }
    // Reduced modulo 2^64 by the conversion.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void shuffle_queue(std::vector<QueuedTest>& queue, std::uint64_t seed) {
    std::vector<std::string> names;
    names.reserve(queue.size());
    for (const QueuedTest& test : queue) {
        names.push_back(test.desc->name.text);
    }
    std::vector<QueuedTest> shuffled;
    shuffled.reserve(queue.size());
    for (const std::size_t index : shuffled_order(names, seed)) {
        shuffled.push_back(std::move(queue[index]));
    }
    queue = std::move(shuffled);
}

std::string result_text(const TestDescriptor& desc, const TestOutcome& outcome) {
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            return "ok";
        case TestOutcome::Kind::Failed:
            return "failed";
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::Crashed:
        case TestOutcome::Kind::EndedProcess:
        case TestOutcome::Kind::TimedOut:
        case TestOutcome::Kind::Interrupted:
            return "failed: " + outcome.message;
        case TestOutcome::Kind::Ignored:
            return desc.ignore_message ? "ignored: " + *desc.ignore_message : "ignored";
        case TestOutcome::Kind::Benchmarked:
            return bench_summary(outcome.bench);
        case TestOutcome::Kind::TimeLimitExceeded:
            return "failed (time limit exceeded)";
    }
    return {};
}

// The tests under way, at most one per thread: few enough that a list searched from the front
// costs less than a tree, which would allocate for every test.
class RunningTests {
  public:
    explicit RunningTests(std::size_t room) { entries_.reserve(room); }

    void add(std::size_t id, std::optional<Thread> worker) {
        entries_.push_back(Entry{id, std::move(worker)});
    }
    bool contains(std::size_t id) const { return position(id) != entries_.size(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    // Takes test `id` off the list, with its worker if it has one.
    std::optional<Thread> take(std::size_t id) {
        Entry& entry = entries_[position(id)];
        std::optional<Thread> worker = std::move(entry.worker);
        entry = std::move(entries_.back());
        entries_.pop_back();
        return worker;
    }

  private:
    struct Entry {
        std::size_t id;
        std::optional<Thread> worker;
    };

    // Where test `id` stands, or size() when it is not under way.
    std::size_t position(std::size_t id) const {
        std::size_t at = 0;
        while (at < entries_.size() && entries_[at].id != id) {
            ++at;
        }
        return at;
    }

    std::vector<Entry> entries_;
};

// The moments at which the tests under way run out of a span that every test gets from its
// start: the long-running notice's 60 s, or the --test-timeout. In the order the tests started,
// which is their order in time too.
class SpanEnds {
  public:
    explicit SpanEnds(std::optional<Clock::duration> span = std::nullopt) : span_(span) {}

    bool empty() const noexcept { return ends_.empty(); }
    Clock::time_point next() const { return ends_.front().at; }

    // Test `test`, started at `now`, gets its span; nothing when there is no span. A span of
    // centuries saturates rather than wrapping round.
    void started(const QueuedTest& test, Clock::time_point now) {
        if (span_) {
            const Clock::time_point at =
                *span_ < Clock::time_point::max() - now ? now + *span_ : Clock::time_point::max();
            ends_.push_back(End{test, at});
        }
    }

    // Takes the front off when its span has ended by `now`: its test, else nothing.
    std::optional<QueuedTest> take_ended(Clock::time_point now) {
        if (ends_.empty() || ends_.front().at > now) {
            return std::nullopt;
        }
        const QueuedTest test = ends_.front().test;
        ends_.pop_front();
        return test;
    }

    // The ends of tests that have ended go once they reach the front, not when they fall due.
    void drop_ended(const RunningTests& running) {
        while (!ends_.empty() && !running.contains(ends_.front().test.id)) {
            ends_.pop_front();
        }
    }

  private:
    struct End {
        QueuedTest test;
        Clock::time_point at;
    };

    std::optional<Clock::duration> span_;
    std::deque<End> ends_;
};

// The earlier of two next ends, or nothing when both are empty.
std::optional<Clock::time_point> earliest(const SpanEnds& one, const SpanEnds& other) {
    if (one.empty()) {
        return other.empty() ? std::nullopt : std::optional(other.next());
    }
    return other.empty() ? one.next() : std::min(one.next(), other.next());
}

// The parallel loop's state: the tests under way, and the workers whose test has ended.
struct Pool {
    explicit Pool(std::size_t room) : running(room) {}

    RunningTests running;
    std::deque<Thread> retiring;  // oldest first
    std::size_t next = 0;         // the next test of the queue to start
    // The test under way that needs the process to itself: nothing starts until it has ended.
    const QueuedTest* alone = nullptr;
};

class Run {
  public:
    Run(std::span<const TestDescriptor> entries, const RunSettings& settings,
        std::unique_ptr<ByteSink> junit_copy, std::unique_ptr<ReportWriter> observer)
        : entries_(entries),
          settings_(settings),
          junit_copy_(std::move(junit_copy)),
          observer_(std::move(observer)) {}

    bool execute();

  private:
    // Held for every report event and tally update, so that the ending watcher's closing events
    // never fall among the run loop's.
    using ReportHold = std::lock_guard<std::mutex>;

    void open_log_file();
    void watch_for_endings();
    // What each test's run is given, and the spans every test gets: the long-running notice
    // (parallel loop only), the --test-timeout.
    void prepare_execution();
    void prepare_queue();
    // Some selected test or benchmark is going to run, not only to be reported as ignored.
    bool runs_a_test() const;
    // Both loops return true when fail-fast ended the run.
    bool run_sequentially();
    bool run_in_parallel();
    // The test must run while no other runs (testrun::serial).
    bool runs_alone(const TestDescriptor& desc) const;
    // The parallel loop's steps: starts tests while there is room; lets go of an ended test.
    void start_what_fits(Pool& pool);
    void retire(Pool& pool, std::size_t id);
    // Both loops wait here for the next completion. Meanwhile the long-running notices go out,
    // and a test past its timeout ends the run (this does not return then).
    TestCompletion await_completion(const RunningTests& running);
    void send_notices_due(Clock::time_point now, const RunningTests& running);
    void end_at_timeouts_due(Clock::time_point now, const RunningTests& running,
                             std::optional<TestCompletion>& completion);
    void run_benchmarks();
    void report_start(const TestDescriptor& desc);
    void report_long_running(const TestDescriptor& desc);
    // Reports a completion; true when fail-fast ends the run with it.
    bool finish(TestCompletion&& completion);
    // With the report lock held: the log line, the report's result, the tally.
    void report_result(TestCompletion&& completion);
    void write_log_line(const TestCompletion& completion);
    void count(TestCompletion&& completion);
    // Late failures (late_failures.hpp), with the report lock held: those of the test about to
    // be reported fail it in its result; those of tests already reported fail them after all.
    void take_late_failures();
    void merge_late_failures(TestCompletion& completion);
    void report_late_failures();
    void report_late(LateFailure&& failure);
    // Takes the test's result out of the tally, for the late failure that replaces it.
    void withdraw_result(std::size_t id, const TestDescriptor& desc);
    bool end_run();
    // On the ending watcher's thread: the results that came in before the ending, those of the
    // tests the run ended with, and the end of the run. False when the report lock stayed taken
    // or a write failed.
    bool close_after_ending(ReportClosing closing);
    Duration elapsed() const;

    std::span<const TestDescriptor> entries_;
    const RunSettings& settings_;
    std::unique_ptr<ByteSink> junit_copy_;
    std::unique_ptr<ReportWriter> observer_;
    std::size_t threads_ = 1;
    std::unique_ptr<ReportWriter> writer_;
    RunTally tally_;
    ExecutionSettings execution_;
    PreparedRun prepared_;
    std::vector<QueuedTest> tests_;
    std::vector<QueuedTest> benchmarks_;
    Clock::time_point started_;
    std::mutex report_lock_;
    bool reports_closed_ = false;  // under report_lock_
    // How each test's result went, as far as the tally knows, by id; under report_lock_.
    enum class Result : std::uint8_t {
        NotYet,
        Passed,
        Ignored,
        Failed,
        TimeLimitExceeded,
        Measured
    };
    static Result result_of(const TestOutcome& outcome);
    std::vector<Result> results_;
    std::shared_ptr<LateFailures> late_;
    std::vector<LateFailure> late_waiting_;  // under report_lock_
    bool abandoned_ = false;                 // fail-fast ended the run with tests still running
    SpanEnds notices_;                       // the long-running notices, parallel loop only
    SpanEnds timeouts_;                      // the --test-timeout, both loops
    // Last, so that it stops (waiting for an ending's report under way) before what it reads goes.
    std::unique_ptr<EndingWatch> ending_watch_;
};

bool Run::execute() {
    threads_ = resolve_thread_count(settings_);
    writer_ = make_run_writer(settings_, threads_ > 1, longest_benchmark_name(entries_));
    if (junit_copy_) {
        writer_ = make_tee_writer(std::move(writer_), std::make_unique<JunitReportWriter>(
                                                          ReportOutput(std::move(junit_copy_))));
    }
    if (observer_) {
        writer_ = make_tee_writer(std::move(writer_), std::move(observer_));
    }
    tally_.display_output = settings_.show_output;
    open_log_file();
    started_ = Clock::now();
    prepare_execution();
    prepare_queue();
    results_.assign(prepared_.tests.size(), Result::NotYet);
    const std::optional<std::uint64_t> seed = shuffle_seed_for(settings_);
    tally_.total = tests_.size() + benchmarks_.size();
    // Before any report: a run whose set-up fails has nothing to report but the failure.
    EnvironmentStack environments(runs_a_test()
                                      ? registered_environments()
                                      : std::vector<const detail::EnvironmentRegistration*>());
    if (!environments.set_up()) {
        return false;
    }
    watch_for_endings();
    {
        const ReportHold hold(report_lock_);
        writer_->run_start(tally_.total, seed);
    }
    if (seed) {
        shuffle_queue(tests_, *seed);
    }
    {
        // Test output written through the standard streams lands in the tests' captures. With
        // capture off it still goes through here, flushed at every write: the report bypasses
        // stdio, so output left in stdout's buffer would surface out of place, after the report.
        const StandardStreamCapture streams;
        const bool stopped = threads_ == 1 ? run_sequentially() : run_in_parallel();
        if (!stopped) {
            run_benchmarks();
        }
    }
    bool passed = end_run();
    // Tests that fail-fast left running may still use the environments.
    if (!abandoned_ && !environments.tear_down()) {
        passed = false;
    }
    if (!passed) {
        ending_watch_->note_failed_run();
    }
    return passed;
}

void Run::watch_for_endings() {
    execution_.board = std::make_shared<TestBoard>();
    ending_watch_ = std::make_unique<EndingWatch>(
        execution_.board,
        [this](ReportClosing closing) { return close_after_ending(std::move(closing)); },
        settings_.test_timeout ? timeout_text(*settings_.test_timeout) : std::string());
}

void Run::prepare_execution() {
    execution_.capture = !settings_.no_capture;
    execution_.tests_enabled = settings_.tests_enabled;
    execution_.timing = settings_.timing;
    execution_.completions = std::make_shared<Channel<TestCompletion>>();
    // Once this run's reports are closed, a late failure fails the test this run runs in, if any.
    late_ = std::make_shared<LateFailures>(current_failure_log());
    execution_.late = late_;
    if (threads_ > 1) {
        notices_ = SpanEnds(kLongRunningAfter);
    }
    if (settings_.test_timeout) {
        timeouts_ = SpanEnds(std::chrono::duration_cast<Clock::duration>(*settings_.test_timeout));
    }
}

Duration Run::elapsed() const {
    return std::chrono::duration_cast<Duration>(Clock::now() - started_);
}

bool Run::end_run() {
    // A crash while the closing reports are written is still reported, whatever a test did to
    // the crash signals.
    platform::rearm_crash_handlers();
    const ReportHold hold(report_lock_);
    for (LateFailure& failure : late_->close()) {
        late_waiting_.push_back(std::move(failure));
    }
    report_late_failures();
    // Those of tests that fail-fast left running, whose results never came: the run has failed.
    for (const LateFailure& failure : late_waiting_) {
        static_cast<void>(write_all_fd(
            kStderrFd, fmt::format("\ntest {}: {}\n", prepared_.tests[failure.id]->name.text,
                                   failure.message)));
    }
    late_waiting_.clear();
    reports_closed_ = true;
    tally_.elapsed = elapsed();
    return writer_->run_end(tally_);
}

namespace {

// The test the run ended with whose completion came in all the same (it ended as its time ran
// out, or as the process was told to end): the ending is what it is reported with.
EndedTest* ended_with(std::vector<EndedTest>& ended, const TestCompletion& completion) {
    const auto at = std::find_if(ended.begin(), ended.end(),
                                 [&](const EndedTest& test) { return test.id == completion.id; });
    return at != ended.end() ? &*at : nullptr;
}

}  // namespace

// The report lock is kept: the process ends with the ending, and nothing may follow the closing
// record. Completions still in the channel are those of tests that ended before the ending was
// reported; their workers are not joined.
bool Run::close_after_ending(ReportClosing closing) {
    std::unique_lock<std::mutex> hold = lock_within(report_lock_, patience::kReport);
    if (!hold.owns_lock()) {
        return false;
    }
    hold.release();
    if (std::exchange(reports_closed_, true)) {
        return true;
    }
    try {
        std::vector<EndedTest>& ended = closing.ended;
        while (auto completion = execution_.completions->try_receive_within(patience::kChannel)) {
            if (EndedTest* test = ended_with(ended, *completion)) {
                if (test->output.empty()) {
                    test->output = std::move(completion->output);
                }
                continue;
            }
            report_result(std::move(*completion));
        }
        for (EndedTest& test : ended) {
            report_result(TestCompletion{test.id, std::move(test.desc), std::move(test.outcome),
                                         std::nullopt, std::move(test.output)});
        }
        take_late_failures();
        report_late_failures();
        tally_.run_ending = std::move(closing.run_ending);
        tally_.elapsed = elapsed();
        writer_->run_end(tally_);
    } catch (const IoError&) {
        return false;
    }
    return true;
}

void Run::open_log_file() {
    if (!settings_.logfile) {
        return;
    }
    auto log = LogFile::create(*settings_.logfile);
    if (!log) {
        throw std::move(log).error();
    }
    tally_.log_file.emplace(std::move(log).value());
}

void Run::prepare_queue() {
    prepared_ = prepare_run(entries_, settings_);
    tally_.filtered_out = prepared_.filtered_out;
    tests_.reserve(prepared_.tests.size());
    std::size_t next_id = 0;
    for (const TestDescriptor* desc : prepared_.tests) {
        const bool benchmark =
            settings_.bench && desc->function.kind == TestFunctionKind::Benchmark;
        (benchmark ? benchmarks_ : tests_).push_back(QueuedTest{next_id++, desc});
    }
}

bool Run::runs_a_test() const {
    return !benchmarks_.empty() ||
           (execution_.tests_enabled &&
            std::any_of(tests_.begin(), tests_.end(),
                        [](const QueuedTest& test) { return !test.desc->ignore; }));
}

bool Run::run_sequentially() {
    RunningTests running(1);
    for (const QueuedTest& test : tests_) {
        report_start(*test.desc);
        timeouts_.started(test, Clock::now());
        std::optional<Thread> worker = start_test(test.id, *test.desc, execution_);
        // Without a timeout, the completion waits in the channel once the worker has ended: one
        // wait, not two. With one, the completion is what is waited for, within the timeout.
        const bool limited = !timeouts_.empty();
        if (worker && !limited) {
            worker->join();
        }
        running.add(test.id, std::nullopt);
        TestCompletion completion = await_completion(running);
        running.take(test.id);
        timeouts_.drop_ended(running);
        if (worker && limited) {
            worker->join();
        }
        if (finish(std::move(completion))) {
            return true;
        }
    }
    return false;
}

TestCompletion Run::await_completion(const RunningTests& running) {
    std::optional<TestCompletion> completion;
    while (!completion) {
        const std::optional<Clock::time_point> wake = earliest(notices_, timeouts_);
        if (!wake) {
            return execution_.completions->receive();
        }
        execution_.completions->receive_until(*wake, completion);
        const Clock::time_point now = Clock::now();
        send_notices_due(now, running);
        end_at_timeouts_due(now, running, completion);
    }
    return std::move(*completion);
}

void Run::send_notices_due(Clock::time_point now, const RunningTests& running) {
    while (const std::optional<QueuedTest> test = notices_.take_ended(now)) {
        if (running.contains(test->id)) {
            report_long_running(*test->desc);
        }
    }
}

// A test whose completion was taken just now ended in time; another test's completion, taken
// just now, goes back to the channel, where the closing reports find it with the rest.
void Run::end_at_timeouts_due(Clock::time_point now, const RunningTests& running,
                              std::optional<TestCompletion>& completion) {
    while (const std::optional<QueuedTest> test = timeouts_.take_ended(now)) {
        if (running.contains(test->id) && !(completion && completion->id == test->id)) {
            if (completion) {
                execution_.completions->send(std::move(*completion));
            }
            ending_watch_->end_at_timeout(test->id, *test->desc);
        }
    }
}

// An ignored test only reports itself, and waits for nothing.
bool Run::runs_alone(const TestDescriptor& desc) const {
    return desc.serial && execution_.tests_enabled && !desc.ignore;
}

// A test that needs the process to itself waits for every test under way to end first; the
// tests after it wait with it, so that tests still start in their queue's order.
void Run::start_what_fits(Pool& pool) {
    while (pool.running.size() < threads_ && pool.next < tests_.size() && pool.alone == nullptr) {
        const bool serial = runs_alone(*tests_[pool.next].desc);
        if (serial && !pool.running.empty()) {
            return;
        }
        const QueuedTest& test = tests_[pool.next++];
        if (serial) {
            pool.alone = &test;
        }
        notices_.started(test, Clock::now());
        report_start(*test.desc);
        timeouts_.started(test, Clock::now());
        pool.running.add(test.id, start_test(test.id, *test.desc, execution_));
    }
}

// A worker whose test has ended is joined only kWorkersLeftToEnd completions later: by then its
// thread has long ended, where joining it at once would mostly wait for the end.
void Run::retire(Pool& pool, std::size_t id) {
    if (std::optional<Thread> worker = pool.running.take(id)) {
        pool.retiring.push_back(std::move(*worker));
    }
    if (pool.alone != nullptr && pool.alone->id == id) {
        pool.alone = nullptr;
    }
    notices_.drop_ended(pool.running);
    timeouts_.drop_ended(pool.running);
    if (pool.retiring.size() > kWorkersLeftToEnd) {
        pool.retiring.front().join();
        pool.retiring.pop_front();
    }
}

bool Run::run_in_parallel() {
    Pool pool(std::min(threads_, tests_.size()));
    bool stopped = false;
    while (pool.next < tests_.size() || !pool.running.empty()) {
        start_what_fits(pool);
        TestCompletion completion = await_completion(pool.running);
        retire(pool, completion.id);
        if (finish(std::move(completion))) {
            // Tests still running are abandoned: neither waited for nor joined.
            stopped = true;
            abandoned_ = !pool.running.empty();
            break;
        }
    }
    // Every worker whose test has ended is let go only once its thread has ended too, so that
    // none still runs when the program ends.
    for (Thread& worker : pool.retiring) {
        worker.join();
    }
    return stopped;
}

void Run::run_benchmarks() {
    for (const QueuedTest& benchmark : benchmarks_) {
        report_start(*benchmark.desc);
        run_benchmark(benchmark.id, *benchmark.desc, execution_);
        finish(execution_.completions->receive());
    }
}

bool Run::finish(TestCompletion&& completion) {
    const bool stop = settings_.fail_fast && completion.outcome.is_failure();
    const ReportHold hold(report_lock_);
    report_result(std::move(completion));
    return stop;
}

void Run::report_start(const TestDescriptor& desc) {
    const ReportHold hold(report_lock_);
    writer_->test_start(desc);
}

void Run::report_long_running(const TestDescriptor& desc) {
    const ReportHold hold(report_lock_);
    writer_->long_running(desc);
}

void Run::report_result(TestCompletion&& completion) {
    take_late_failures();
    if (!late_waiting_.empty()) {
        merge_late_failures(completion);
    }
    write_log_line(completion);
    report_completion(*writer_, completion, tally_);
    count(std::move(completion));
    if (!late_waiting_.empty()) {
        report_late_failures();
    }
}

void Run::take_late_failures() {
    if (late_->waiting()) {
        for (LateFailure& failure : late_->take()) {
            late_waiting_.push_back(std::move(failure));
        }
    }
}

// The later output holds the earlier, the buffer only grows.
void Run::merge_late_failures(TestCompletion& completion) {
    const auto of_this_test = [&](const LateFailure& failure) {
        return failure.id == completion.id;
    };
    for (LateFailure& failure : late_waiting_) {
        if (!of_this_test(failure)) {
            continue;
        }
        if (!completion.outcome.is_failure()) {
            completion.outcome = TestOutcome::failed_with_message(failure.message);
        }
        if (failure.output.size() > completion.output.size()) {
            completion.output = std::move(failure.output);
        }
        std::move(failure.records.begin(), failure.records.end(),
                  std::back_inserter(completion.failures));
    }
    std::erase_if(late_waiting_, of_this_test);
}

// A test's failures that came together become one result: the first one's note, the last
// one's output, the records of all.
void Run::report_late_failures() {
    constexpr std::size_t kTaken = static_cast<std::size_t>(-1);
    std::vector<LateFailure> waiting = std::exchange(late_waiting_, {});
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        LateFailure& failure = waiting[i];
        if (failure.id == kTaken) {
            continue;
        }
        if (results_[failure.id] == Result::NotYet) {
            late_waiting_.push_back(std::move(failure));
            continue;
        }
        for (std::size_t later = i + 1; later < waiting.size(); ++later) {
            if (waiting[later].id == failure.id) {
                failure.output = std::move(waiting[later].output);
                std::move(waiting[later].records.begin(), waiting[later].records.end(),
                          std::back_inserter(failure.records));
                waiting[later].id = kTaken;
            }
        }
        report_late(std::move(failure));
    }
}

void Run::report_late(LateFailure&& failure) {
    const TestDescriptor& desc = *prepared_.tests[failure.id];
    withdraw_result(failure.id, desc);
    TestOutcome outcome = TestOutcome::failed_with_message(std::move(failure.message));
    outcome.late = true;
    TestCompletion completion{failure.id,
                              desc,
                              std::move(outcome),
                              std::nullopt,
                              std::move(failure.output),
                              std::move(failure.records)};
    write_log_line(completion);
    report_completion(*writer_, completion, tally_);
    count(std::move(completion));
}

void Run::write_log_line(const TestCompletion& completion) {
    if (!tally_.log_file) {
        return;
    }
    std::string line =
        result_text(completion.desc, completion.outcome) + " " + completion.desc.name.text;
    if (completion.exec_time) {
        line += " <" + format_exec_time(*completion.exec_time) + ">";
    }
    tally_.log_file->write(line + "\n");
}

namespace {

// Puts the completion's descriptor and output on one of the tally's lists, where the closing
// sections find them.
void keep(std::vector<RunTally::Entry>& list, TestCompletion&& completion) {
    list.emplace_back(std::move(completion.desc), std::move(completion.output));
}

// Takes the test named `name` off `list`, searching from its end, where a recent result is.
void take_off(std::vector<RunTally::Entry>& list, const std::string& name) {
    const auto at = std::find_if(list.rbegin(), list.rend(), [&](const RunTally::Entry& entry) {
        return entry.first.name.text == name;
    });
    if (at != list.rend()) {
        list.erase(std::next(at).base());
    }
}

}  // namespace

Run::Result Run::result_of(const TestOutcome& outcome) {
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            return Result::Passed;
        case TestOutcome::Kind::Ignored:
            return Result::Ignored;
        case TestOutcome::Kind::Benchmarked:
            return Result::Measured;
        case TestOutcome::Kind::TimeLimitExceeded:
            return Result::TimeLimitExceeded;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::Crashed:
        case TestOutcome::Kind::EndedProcess:
        case TestOutcome::Kind::TimedOut:
        case TestOutcome::Kind::Interrupted:
            break;
    }
    return Result::Failed;
}

void Run::withdraw_result(std::size_t id, const TestDescriptor& desc) {
    const std::string& name = desc.name.text;
    switch (results_[id]) {
        case Result::Passed:
            --tally_.passed;
            take_off(tally_.passed_tests, name);
            break;
        case Result::Ignored:
            --tally_.ignored;
            take_off(tally_.ignored_tests, name);
            break;
        case Result::Failed:
            --tally_.failed;
            take_off(tally_.failures, name);
            break;
        case Result::TimeLimitExceeded:
            --tally_.failed;
            take_off(tally_.time_limit_failures, name);
            break;
        case Result::Measured:
        case Result::NotYet:
            break;
    }
    results_[id] = Result::NotYet;
}

void Run::count(TestCompletion&& completion) {
    results_[completion.id] = result_of(completion.outcome);
    switch (completion.outcome.kind) {
        case TestOutcome::Kind::Ok:
            ++tally_.passed;
            // Only the successes section shows passed tests, and only when output is displayed:
            // a run of many tests need not keep them all.
            if (tally_.display_output) {
                keep(tally_.passed_tests, std::move(completion));
            }
            break;
        case TestOutcome::Kind::Ignored:
            ++tally_.ignored;
            keep(tally_.ignored_tests, std::move(completion));
            break;
        case TestOutcome::Kind::Benchmarked: {
            ++tally_.measured;
            const BenchSamples& s = completion.outcome.bench;
            tally_.metrics[completion.desc.name.text] = BenchMetric{s.median, s.max - s.min};
            break;
        }
        case TestOutcome::Kind::Failed:
            ++tally_.failed;
            keep(tally_.failures, std::move(completion));
            break;
        case TestOutcome::Kind::FailedWithMessage:
        case TestOutcome::Kind::Crashed:
        case TestOutcome::Kind::EndedProcess:
        case TestOutcome::Kind::TimedOut:
        case TestOutcome::Kind::Interrupted:
            ++tally_.failed;
            completion.output += "note: " + completion.outcome.message;
            keep(tally_.failures, std::move(completion));
            break;
        case TestOutcome::Kind::TimeLimitExceeded:
            ++tally_.failed;
            keep(tally_.time_limit_failures, std::move(completion));
            break;
    }
}

}  // namespace

bool run_tests(std::span<const TestDescriptor> entries, const RunSettings& settings,
               std::unique_ptr<ByteSink> junit_copy, std::unique_ptr<ReportWriter> observer) {
    // This thread writes the report, a few writes per test; the tests run on threads that start
    // without the hold (a test that runs on this thread lifts it).
    const platform::PipeSignalHold pipe_signal_held;
    return Run(entries, settings, std::move(junit_copy), std::move(observer)).execute();
}

}  // namespace testrun
