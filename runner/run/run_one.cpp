#include "runner/run/run_one.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/failure_record.hpp"
#include "runner/checks/skip_signal.hpp"
#include "runner/failure_report/reporter.hpp"
#include "runner/platform/forked_child.hpp"
#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/run/late_failures.hpp"
#include "runner/run/outcome.hpp"
#include "runner/run/test_board.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/settings/env_variables.hpp"
#include "runner/settings/number_rules.hpp"
#include "runner/thread/thread_state.hpp"
#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/fd_write.hpp"

namespace testrun {

namespace {

Location location_of(const TestDescriptor& desc) {
    return Location{desc.source_path.c_str(), static_cast<unsigned>(desc.start_line),
                    static_cast<unsigned>(desc.start_col)};
}

// Runs `body` as the body of a test, which testrun::skip may end; returns the skip, if one did.
template <class Body>
std::optional<SkipSignal> run_skippable(const Body& body) {
    const SkipPoint skip_point;
    try {
        body();
    } catch (SkipSignal& skip) {
        return std::move(skip);
    }
    return std::nullopt;
}

// The same for a test's function, written out: no frames of its own between the worker and the
// body, whose stack may be the platform's smallest (TESTRUN_MIN_STACK=0).
std::optional<SkipSignal> call_test_function(const TestDescriptor& desc) {
    const SkipPoint skip_point;
    try {
        if (desc.function.kind == TestFunctionKind::BenchmarkAsTest) {
            Bencher once(Bencher::Mode::Single);
            desc.function.bench(once);
        } else {
            desc.function.test();
        }
    } catch (SkipSignal& skip) {
        return std::move(skip);
    }
    return std::nullopt;
}

// Output capture for the length of a test body on the calling thread, into `buffer`.
class CaptureScope {
  public:
    CaptureScope(bool enabled, CaptureHandle buffer) : buffer_(std::move(buffer)) {
        if (enabled) {
            previous_ = set_current_capture(buffer_);
            active_ = true;
        }
    }
    ~CaptureScope() { end(); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    void end() {
        if (active_) {
            set_current_capture(previous_);
            active_ = false;
        }
    }
    std::string contents() const { return buffer_->contents(); }
    const CaptureHandle& buffer() const noexcept { return buffer_; }

  private:
    CaptureHandle buffer_;
    CaptureHandle previous_;
    bool active_ = false;
};

// For as long as the test runs on this thread: an ending then is put on it.
TestBoard::Presence enter_board(const ExecutionSettings& settings, std::size_t id,
                                const TestDescriptor& desc, const CaptureScope& capture) {
    if (!settings.board) {
        return {};
    }
    return settings.board->enter(id, desc, capture.buffer());
}

// A record's place where the output no longer holds its report there (past the capture's limit)
// is dropped rather than left pointing elsewhere.
void drop_moved_places(std::vector<FailureRecord>& records, std::string_view output) {
    for (FailureRecord& record : records) {
        if (record.report && !report_stands_at(output, record)) {
            record.report.reset();
        }
    }
}

// A test's log, which every thread the test starts holds too. It closes as the test's completion
// is sent; a failure that comes after that is a late one (late_failures.hpp).
class TestLog final : public FailureLog {
  public:
    // `name` and `output` must outlive the log.
    TestLog(std::size_t id, const std::string& name, OutputCapture& output,
            const ExecutionSettings& settings)
        : id_(id), name_(name), output_(output), late_(settings.late) {}

    // On the thread that runs the test, before it does.
    void runs_on_this_thread() {
        own_thread_ = current_thread_id();
        set_test_thread(own_thread_);
    }

    // Closes the log and sends the completion, with the test's captured output as it stands:
    // failures logged since the body ended (by threads it started) fail the test as the body's
    // own end would have had them do. The log's records come before the completion's own (a
    // run-time skip).
    void close_and_send(TestCompletion&& completion, Channel<TestCompletion>& completions) {
        close([&](std::size_t logged, std::vector<FailureRecord>& records) {
            if (logged > 0 && !completion.outcome.is_failure()) {
                completion.outcome = outcome_of(
                    completion.desc, FailurePayload::failed_checks(logged), std::nullopt, {});
            }
            completion.output = output_.contents();
            shown_ = completion.output.size();
            if (!records.empty()) {
                records.insert(records.end(), std::make_move_iterator(completion.failures.begin()),
                               std::make_move_iterator(completion.failures.end()));
                completion.failures = std::move(records);
                drop_moved_places(completion.failures, completion.output);
            }
            completions.send(std::move(completion));
        });
    }

  protected:
    void late(FailureRecord record) override {
        if (!late_) {
            return;
        }
        const bool own = current_thread_id() == own_thread_;
        LateFailure failure{id_, std::string(own ? kLateOwnFailure : kLateThreadFailure),
                            output_.contents()};
        record.late = true;
        failure.records.push_back(std::move(record));
        drop_moved_places(failure.records, failure.output);
        const std::string_view unreported =
            std::string_view(failure.output).substr(std::min(shown_, failure.output.size()));
        const std::string rest(unreported);
        late_->deliver(std::move(failure), name_, rest);
    }

  private:
    std::size_t id_;
    const std::string& name_;
    OutputCapture& output_;
    std::shared_ptr<LateFailures> late_;
    std::uint64_t own_thread_ = 0;
    std::size_t shown_ = 0;  // bytes of output the completion carried; set as the log closed
};

// A process forked from the test ends where the test ends, before anything of the runner's runs
// in it (runner/platform/forked_child.hpp). Its failure reports went to standard error; a line
// after them tells which child of which test failed.
[[gnu::noinline]] void end_if_forked_child(std::size_t id,
                                           const std::optional<FailurePayload>& failure) {
    if (!platform::in_forked_child()) {
        return;
    }
    if (failure) {
        char buffer[512];
        FixedText child(buffer);
        platform::add_forked_child(child, test_mark_of(id));
        (void)write_all_fd(kStderrFd,
                           fmt::format("\n{} failed: {}\n", child.text(), failure->shown_text()));
    }
    platform::end_forked_child(failure.has_value());
}

// On the test's own thread, which the skip ended.
FailureRecord record_of_skip(const SkipSignal& skip) {
    FailureRecord record;
    record.kind = FailureKind::RunTimeSkip;
    record.message = skip.reason.value_or("");
    record.message_is_text = skip.reason.has_value();
    record.file = skip.where.file != nullptr ? skip.where.file : "";
    record.line = skip.where.line;
    record.column = skip.where.column;
    record.thread = FailureThread{thread_report_name(), current_thread_id(), true};
    return record;
}

// Kept out of run_in_process's frame, which stays on the stack while the test runs.
[[gnu::noinline]] void complete(std::size_t id, TestDescriptor&& desc,
                                std::optional<FailurePayload>& failure,
                                std::optional<SkipSignal>& skipped,
                                std::optional<Duration> exec_time,
                                const std::optional<TestTimeOptions>& timing,
                                std::optional<TestCompletion>& out) {
    TestOutcome outcome = outcome_of(desc, failure, exec_time, timing);
    std::vector<FailureRecord> skip;
    if (skipped && !failure) {
        skip.push_back(record_of_skip(*skipped));
        outcome = run_time_skip_outcome(desc, std::move(skipped->reason));
        exec_time.reset();
    }
    failure.reset();
    skipped.reset();
    // The output is copied as the test's log closes (TestLog::close_and_send), with every
    // failure the log took.
    out.emplace(
        TestCompletion{id, std::move(desc), std::move(outcome), exec_time, {}, std::move(skip)});
}

// The descriptor travels on in the completion without another copy; it is moved there only
// once nothing else can fail, so that a caller who catches a failure still has it. The
// completion is made in the caller's `out`: the test runs below this frame, and on the smallest
// stacks every byte held here is one the test no longer has.
void run_in_process(std::size_t id, TestDescriptor&& desc, const ExecutionSettings& settings,
                    CaptureHandle output, std::optional<TestCompletion>& out) {
    CaptureScope capture(settings.capture, std::move(output));
    TestBoard::Presence on_board = enter_board(settings, id, desc, capture);
    std::optional<platform::ForkNote> fork_note(std::in_place, test_mark_of(id), desc.name.text);
    std::optional<std::chrono::steady_clock::time_point> start;
    if (settings.timing) {
        start = std::chrono::steady_clock::now();
    }
    std::optional<SkipSignal> skipped;
    std::optional<FailurePayload> failure =
        catch_failure([&] { skipped = call_test_function(desc); }, location_of(desc));
    end_if_forked_child(id, failure);
    fork_note.reset();
    std::optional<Duration> exec_time;
    if (start) {
        exec_time = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - *start);
    }
    capture.end();
    on_board.end();
    complete(id, std::move(desc), failure, skipped, exec_time, settings.timing, out);
}

// Kept out of run_on_worker's frame, which stays on the stack while the test runs.
[[gnu::noinline]] void complete_as_failed(std::size_t id, TestDescriptor&& desc,
                                          std::optional<TestCompletion>& out,
                                          TestOutcome outcome = TestOutcome::failed()) {
    out.emplace(TestCompletion{id, std::move(desc), std::move(outcome), {}, {}});
}

constexpr const char* kEndedByPthreadExit = "ended its thread with pthread_exit";

// The worker's own failure around the test, which its owner would otherwise learn only by
// joining it, is already in the completion: the run loop need not wait for the thread's end
// before it reports the test. `completion` is room in the thread's own state rather than in
// this frame, which stays on the stack while the test runs. A test that ends the thread itself
// (pthread_exit) fails, and the thread goes on to its end.
TESTRUN_CATCHES_FORCED_UNWIND
void run_on_worker(std::size_t id, TestDescriptor&& desc, const ExecutionSettings& settings,
                   CaptureHandle output, TestLog& log, std::optional<TestCompletion>& completion) {
    auto run = [&] {
        run_in_process(id, std::move(desc), settings, std::move(output), completion);
    };
    log.runs_on_this_thread();
    bool failed = false;
    try {
        failed = catch_failure(std::ref(run), Location::current()).has_value();
    } catch (const abi::__forced_unwind&) {
        complete_as_failed(id, std::move(desc), completion,
                           TestOutcome::failed_with_message(kEndedByPthreadExit));
        log.close_and_send(std::move(*completion), *settings.completions);
        throw;
    }
    // What fails on this thread from here on (its thread_local objects' destructors) is put on
    // the test, never on one beside it.
    platform::set_current_test_mark(test_mark_of(id));
    if (!completion) {
        complete_as_failed(id, std::move(desc), completion);
    }
    completion->outcome = apply_join_rule(std::move(completion->outcome), failed);
    log.close_and_send(std::move(*completion), *settings.completions);
}

// A test's worker thread: the test, the capture of its output and its log, in the thread's own
// state. Its owner lets go of that once the thread has ended, so a worker whose test passes
// without output allocates and frees nothing itself. A thread that allocates sets up, and at its
// end takes apart, an allocator cache of its own.
struct WorkerState final : Thread::State {
    WorkerState(std::size_t test_id, const TestDescriptor& test, const ExecutionSettings& execution)
        : id(test_id), desc(test), settings(execution), log(test_id, name, output, execution) {}

    // Handles to the capture and the log keep the whole state alive: a thread the test starts
    // may hold them after the test has ended. The log is the thread's whatever runs the test's
    // body, so that the threads the test starts take it.
    void run_body(const std::shared_ptr<State>& self) override {
        const FailureLogHandle test_log(self, &log);
        set_current_failure_log(test_log);
        offer_log_to_next_body(test_log);
        run_on_worker(id, std::move(desc), settings, CaptureHandle(self, &output), log, room);
        offer_log_to_next_body(nullptr);
        // What the thread's thread_local objects print as they are destroyed, a failure's report
        // among it, is the test's too.
        if (settings.capture) {
            set_current_capture(CaptureHandle(self, &output));
        }
    }
    // Nothing is left to end early: the descriptor went on in the completion.
    void drop_body() noexcept override {}
    bool runs_a_test() const noexcept override { return true; }

    std::size_t id;
    TestDescriptor desc;
    ExecutionSettings settings;
    std::optional<TestCompletion> room;  // the completion is made here, off the test's stack
    OutputCapture output;
    TestLog log;
};

// A test run on the runner's own thread, which lends the test its log for the length of the run.
struct OwnThreadRun {
    OwnThreadRun(std::size_t id, const TestDescriptor& desc, const ExecutionSettings& settings)
        : name(desc.name.text), log(id, name, output, settings) {}

    std::string name;
    OutputCapture output;
    TestLog log;
};

void run_on_own_thread(std::size_t id, const TestDescriptor& desc,
                       const ExecutionSettings& settings) {
    const auto run = std::make_shared<OwnThreadRun>(id, desc, settings);
    const FailureLogHandle test_log(run, &run->log);
    const FailureLogHandle previous = set_current_failure_log(test_log);
    offer_log_to_next_body(test_log);
    run->log.runs_on_this_thread();
    std::optional<TestCompletion> completion;
    run_in_process(id, TestDescriptor(desc), settings, CaptureHandle(run, &run->output),
                   completion);
    offer_log_to_next_body(nullptr);
    set_current_failure_log(previous);
    run->log.close_and_send(std::move(*completion), *settings.completions);
}

}  // namespace

// Any decimal byte count is taken as it is: 0 too, which asks for the smallest stack and gets
// the platform's minimum (spawn_thread raises every size to that). A count no address space can
// hold stays what it is here; spawn_thread keeps it from wrapping, and the refusal to map such a
// stack makes the test run on the runner's own thread.
std::size_t read_worker_stack_size(const EnvLookup& env) {
    const std::optional<std::string> value = env(kMinStackVar);
    if (!value) {
        return kDefaultStackSize;
    }
    const auto parsed = parse_unsigned(*value);
    return parsed ? static_cast<std::size_t>(*parsed) : kDefaultStackSize;
}

std::size_t worker_stack_size() {
    static const std::size_t size = read_worker_stack_size(env_text);
    return size;
}

std::optional<Thread> start_test(std::size_t id, const TestDescriptor& desc,
                                 const ExecutionSettings& settings) {
    if (!settings.tests_enabled || desc.ignore) {
        settings.completions->send(TestCompletion{id, desc, TestOutcome::ignored(), {}, {}});
        return std::nullopt;
    }
    auto state = std::make_shared<WorkerState>(id, desc, settings);
    state->name = desc.name.text;
    auto worker = Thread::State::start(std::move(state), worker_stack_size());
    if (worker) {
        return std::move(worker).value();
    }
    if (worker.error().kind() != IoErrorKind::WouldBlock) {
        fail("failed to spawn thread to run test: " + worker.error().plain(), Location::current());
    }
    const platform::PipeSignalHold::Lift as_on_a_worker;
    run_on_own_thread(id, desc, settings);
    return std::nullopt;
}

void run_benchmark(std::size_t id, const TestDescriptor& desc, const ExecutionSettings& settings) {
    const platform::PipeSignalHold::Lift as_on_a_worker;
    CaptureScope capture(settings.capture, std::make_shared<OutputCapture>());
    TestBoard::Presence on_board = enter_board(settings, id, desc, capture);
    Bencher bencher(Bencher::Mode::Measure);
    std::optional<SkipSignal> skipped;
    const bool failed =
        catch_failure([&] { skipped = run_skippable([&] { desc.function.bench(bencher); }); },
                      location_of(desc))
            .has_value();
    platform::end_if_forked_child(failed);
    capture.end();
    on_board.end();
    TestCompletion completion{id, desc, TestOutcome::failed(), {}, capture.contents()};
    if (skipped) {
        completion.outcome = run_time_skip_outcome(completion.desc, std::move(skipped->reason));
    } else if (!failed) {
        completion.outcome = TestOutcome::benchmarked(bencher.samples().value_or(BenchSamples{}));
    }
    settings.completions->send(std::move(completion));
}

}  // namespace testrun
