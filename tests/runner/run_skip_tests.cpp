// A test that skips itself as it runs (testrun::skip), ended at the runner's test boundary.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/skip_signal.hpp"
#include "runner/run/channel.hpp"
#include "runner/run/run_one.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/fmt_rendering.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

using testrun::ShouldPanicMode;
using testrun::TestCompletion;
using Kind = testrun::TestOutcome::Kind;

// Settings for one inner test, with a channel of its own, so that a completion received from it
// can only be that test's. Time options are set, so the check for a missing time is made on a run
// that has them.
testrun::ExecutionSettings execution() {
    testrun::ExecutionSettings settings;
    settings.timing = testrun::TestTimeOptions{};
    settings.completions = std::make_shared<testrun::Channel<TestCompletion>>();
    return settings;
}

// Runs `body` as a registered test's body runs, on a worker of its own, and returns how it ended.
TestCompletion run_as_test(std::function<void()> body, ShouldPanicMode mode = ShouldPanicMode::No) {
    testrun::TestDescriptor desc;
    desc.name.text = "inner";
    // Set so that the tests can see whether a skip replaces this reason or clears it.
    desc.ignore_message = "the attribute's reason";
    desc.should_panic.mode = mode;
    // The body moves into the stored function, which therefore owns it for as long as the
    // descriptor or a copy of it lives.
    desc.function.test = [body = std::move(body)] {
        testrun::detail::run_test_body(body, testrun::Location::current());
    };
    const testrun::ExecutionSettings settings = execution();
    // start_test need not return a thread; then there is nothing to join. Either way the result
    // comes through the channel.
    if (std::optional<testrun::Thread> worker = testrun::start_test(0, desc, settings)) {
        worker->join();
    }
    return settings.completions->receive();
}

// Sets a flag as it is destroyed, which shows that the stack was unwound. The flag is held by
// reference and must outlive the object.
struct SetOnDestruction {
    bool& flag;
    ~SetOnDestruction() { flag = true; }
};

TR_TEST(run_skip_ends_the_test_as_ignored_with_its_reason) {
    struct Case {
        const char* what;
        std::function<void()> body;
        // Empty means that the completed descriptor must carry no reason at all, not even the
        // attribute's.
        std::optional<std::string> message;
    };
    // One of the bodies captures this by reference, so it has to outlive the table and the runs
    // below.
    const std::string reason = "from a string";
    const Case cases[] = {
        {"a reason", [] { testrun::skip("no network"); }, "no network"},
        {"no reason, over the attribute's", [] { testrun::skip(); }, std::nullopt},
        {"a std::string", [&] { testrun::skip(reason); }, reason},
        {"a std::string_view", [] { testrun::skip(std::string_view("a view, cut", 6)); }, "a view"},
        {"through a handler of std::exception",
         [] {
             // The handler must not catch the skip: if it did, the body would return normally and
             // the test would count as passed.
             try {
                 testrun::skip("unswallowed");
             } catch (const std::exception&) {
             }
         },
         "unswallowed"},
        {"through failures_of, which is no boundary for it",
         [] { (void)testrun::failures_of([] { testrun::skip("nested"); }); }, "nested"},
    };
    for (const Case& c : cases) {
        const TestCompletion completion = run_as_test(c.body);
        TR_CHECK_EQ(completion.outcome.kind, Kind::Ignored, "case: {}", c.what);
        TR_CHECK(completion.desc.ignore_message == c.message, "case: {}", c.what);
        // The flag for tests ignored up front stays unset, so the outcome alone tells that this
        // test was skipped while running.
        TR_CHECK(!completion.desc.ignore, "case: {}", c.what);
        TR_CHECK(!completion.exec_time, "an ignored test has no time; case: {}", c.what);
    }
}

TR_TEST(run_skip_unwinds_the_test_and_keeps_its_output) {
    bool destroyed = false;
    const TestCompletion completion = run_as_test([&] {
        // The flag lives in the outer test, and run_as_test returns only once the inner test has
        // reported, so it can be read afterwards.
        const SetOnDestruction guard{destroyed};
        testrun::print("before\n");
        testrun::skip("later");
        testrun::print("after\n");
    });
    TR_CHECK_EQ(completion.outcome.kind, Kind::Ignored);
    TR_CHECK(destroyed);
    // Output printed before the skip is kept, and the missing "after" shows that skip does not
    // return.
    TR_CHECK_EQ(completion.output, "before\n");
}

TR_TEST(run_skip_after_a_failed_non_fatal_check_fails_the_test) {
    const TestCompletion completion = run_as_test([] {
        // Records the failure and lets the body go on, so the skip below is really reached.
        TR_EXPECT(1 + 1 == 3);
        testrun::skip("too late");
    });
    TR_CHECK_EQ(completion.outcome.kind, Kind::Failed);
    TR_CHECK(completion.output.find("assertion failed: 1 + 1 == 3") != std::string::npos,
             "output: {}", completion.output);
    // The recorded failure wins over the skip, and the reason for skipping is not reported beside
    // it.
    TR_CHECK(completion.output.find("too late") == std::string::npos, "output: {}",
             completion.output);
}

TR_TEST(run_skip_in_a_should_panic_test_is_ignored) {
    for (const ShouldPanicMode mode : {ShouldPanicMode::Yes, ShouldPanicMode::YesWithText}) {
        // A body that merely returned would fail in both modes for not having panicked; the skip
        // is decided before that rule applies.
        TR_CHECK_EQ(run_as_test([] { testrun::skip("no device"); }, mode).outcome.kind,
                    Kind::Ignored);
    }
}

TR_TEST(run_skip_on_a_thread_the_test_started_fails_it) {
    const TestCompletion completion = run_as_test([] {
        testrun::Thread helper = testrun::unwrap(testrun::spawn_thread(
            "helper", testrun::kDefaultStackSize, [] { testrun::skip("from the helper"); }));
        // join answers false for a helper that failed, so this check passes. The inner test is
        // still expected to fail, so the failure on the helper counts against it even though the
        // body saw and accepted it.
        TR_CHECK(!helper.join(), "the helper failed");
    });
    TR_CHECK_EQ(completion.outcome.kind, Kind::Failed);
    TR_CHECK(completion.output.find(testrun::kSkipOffTestThreadText) != std::string::npos,
             "output: {}", completion.output);
}

TR_TEST(run_skip_outside_any_test_fails_where_it_is_called) {
    std::optional<std::string> message;
    // A plain thread belongs to no test; called directly here, skip would end this very test. The
    // message is written on that thread and read only after the join, so the two accesses cannot
    // race.
    std::thread plain([&] { message = testrun::failure_message([] { testrun::skip("x"); }); });
    plain.join();
    TR_CHECK_EQ(message, std::optional<std::string>(testrun::kSkipOffTestThreadText));
}

TR_TEST(run_skip_in_a_benchmark_is_ignored) {
    testrun::TestDescriptor desc;
    desc.name.text = "measured";
    desc.function.kind = testrun::TestFunctionKind::Benchmark;
    desc.function.bench = [](testrun::Bencher&) { testrun::skip("no hardware clock"); };
    const testrun::ExecutionSettings settings = execution();
    // The benchmark gets a thread of its own, apart from the one running this test. Its completion
    // is received only after the join, so the channel has to hold it until then.
    std::thread runner([&] { testrun::run_benchmark(0, desc, settings); });
    runner.join();
    const TestCompletion completion = settings.completions->receive();
    TR_CHECK_EQ(completion.outcome.kind, Kind::Ignored);
    // The skip's reason reaches the descriptor for a benchmark in the same way as for a test.
    TR_CHECK_EQ(completion.desc.ignore_message, std::optional<std::string>("no hardware clock"));
}

}  // namespace
