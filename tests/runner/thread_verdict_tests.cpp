// A failed check on a thread that a test started fails that test, whatever the test does with
// the thread: the failure log that the thread shares with its test, what the log does with a
// failure after it has closed, and how the reports take a late failure. (failures_of stands for
// the test here: it runs its body as a test's body runs.)

#include <atomic>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "runner/checks/failure_log.hpp"
#include "runner/run_report/junit_writer.hpp"
#include "runner/run_report/pretty_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/run_report/terse_writer.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"
#include "tests/runner/report_doubles.hpp"

namespace {

using testrun::CaughtFailures;
using testrun::FailureLog;
using testrun::TestOutcome;
using Messages = std::vector<std::string>;

constexpr std::size_t kStack = 256 * 1024;

// A log that keeps what comes after it closed.
class KeepingLateOnes final : public FailureLog {
  public:
    Messages late_ones;

  protected:
    void late(testrun::FailureRecord record) override {
        late_ones.push_back(std::move(record.message));
    }
};

TR_TEST(thread_verdicts_a_closed_log_hands_what_comes_later_on) {
    KeepingLateOnes log;
    log.add("before");
    std::size_t counted = 0;
    log.close([&](std::size_t count, std::vector<testrun::FailureRecord>&) { counted = count; });
    log.add("after");
    TR_CHECK_EQ(counted, 1u);
    TR_CHECK_EQ(log.messages(), Messages{"before"});
    TR_CHECK_EQ(log.late_ones, Messages{"after"});

    const auto enclosing = std::make_shared<FailureLog>();
    FailureLog inner;
    inner.add("inner's own");
    inner.close_into(enclosing);
    inner.add("too late for the inner one");
    TR_CHECK_EQ(inner.messages(), Messages{"inner's own"});
    TR_CHECK_EQ(enclosing->messages(), Messages{"too late for the inner one"});
}

// Whatever the body does with the helper's handle, the helper's failed check fails the body.
// The dropped helper's body is waited for through what its unwinding does: by then the failure
// counts already.
TR_TEST(thread_verdicts_a_failing_helper_fails_its_test_whatever_becomes_of_its_handle) {
    struct Case {
        const char* what;
        void (*start_and_leave)();
    };
    const Case cases[] = {
        {"joined, its answer ignored",
         [] {
             auto helper = testrun::unwrap(
                 testrun::spawn_thread("helper", kStack, [] { TR_CHECK_EQ(1, 2, "helper"); }));
             static_cast<void>(helper.join());
         }},
        {"dropped at once",
         [] {
             std::atomic<bool> unwound{false};
             struct Tell {
                 std::atomic<bool>& flag;
                 ~Tell() { flag = true; }
             };
             static_cast<void>(testrun::spawn_thread("helper", kStack, [&unwound] {
                 const Tell tell{unwound};
                 TR_CHECK_EQ(1, 2, "helper");
             }));
             while (!unwound) {
                 std::this_thread::yield();
             }
         }},
        {"a thread of a helper",
         [] {
             testrun::unwrap(testrun::spawn_thread("outer", kStack, [] {
                 testrun::unwrap(testrun::spawn_thread("helper", kStack, [] {
                     TR_CHECK_EQ(1, 2, "helper");
                 })).join();
             })).join();
         }},
    };
    for (const Case& c : cases) {
        const CaughtFailures caught = testrun::failures_of(c.start_and_leave);
        TR_EXPECT(!caught.ended, "case: {}", c.what);
        TR_EXPECT_EQ(caught.messages.size(), 1u, "case: {}", c.what);
        TR_EXPECT_MATCHES(caught.reports, "^\nthread 'helper' [\\s\\S]*: helper\n", "case: {}",
                          c.what);
    }
}

// After the inner body has returned, its helper's failure belongs to whatever ran that body.
TR_TEST(thread_verdicts_a_helper_failing_after_its_test_fails_whatever_ran_that_test) {
    std::binary_semaphore go{0};
    std::optional<testrun::Thread> helper;
    CaughtFailures inner;
    const CaughtFailures outer = testrun::failures_of([&] {
        inner = testrun::failures_of([&] {
            helper = testrun::unwrap(testrun::spawn_thread("late_helper", kStack, [&go] {
                go.acquire();
                TR_CHECK_EQ(1, 2, "after the inner body returned");
            }));
        });
        go.release();
        helper->join();
    });
    TR_CHECK(inner.messages.empty(), "the inner body had ended: {}", inner.messages);
    TR_CHECK_EQ(outer.messages.size(), 1u);
    TR_CHECK_MATCHES(outer.messages.front(), "after the inner body returned");
}

// A failure that the helper catches itself stays the helper's business.
TR_TEST(thread_verdicts_a_failure_the_helper_catches_does_not_fail_the_test) {
    bool caught_there = false;
    const CaughtFailures caught = testrun::failures_of([&] {
        testrun::unwrap(testrun::spawn_thread("catching", kStack, [&] {
            caught_there =
                testrun::catch_failure([] { TR_FAIL("caught on the helper"); }).has_value();
        })).join();
    });
    TR_CHECK(caught_there);
    TR_CHECK(caught.messages.empty(), "{}", caught.messages);
}

// A late result replaces the test's earlier one: the console reports name the test again (a
// terse report does not count it again), and JUnit keeps one testcase for it.
TR_TEST(thread_verdicts_reports_take_a_late_result_as_the_tests_own) {
    using namespace report_doubles;
    const testrun::TestDescriptor desc = test_named("late_one");
    TestOutcome late = TestOutcome::failed_with_message("a thread it started failed");
    late.late = true;
    const testrun::RunTally tally;

    std::string pretty;
    testrun::PrettyReportWriter pretty_writer(string_output(pretty), {}, std::nullopt);
    pretty_writer.test_start(desc);
    pretty_writer.test_result(desc, TestOutcome::ok(), std::nullopt, "", tally);
    pretty_writer.test_result(desc, late, std::nullopt, "", tally);
    TR_CHECK_EQ(pretty, "test late_one ... ok\ntest late_one ... FAILED\n");

    std::string terse;
    testrun::TerseReportWriter terse_writer(string_output(terse), {});
    terse_writer.run_start(2, std::nullopt);
    terse.clear();
    terse_writer.test_result(desc, TestOutcome::ok(), std::nullopt, "", tally);
    terse_writer.test_result(test_named("other"), TestOutcome::ok(), std::nullopt, "", tally);
    terse_writer.test_result(desc, late, std::nullopt, "", tally);
    TR_CHECK_EQ(terse, ".. 2/2\nlate_one --- FAILED\n");

    std::string junit;
    testrun::JunitReportWriter junit_writer(string_output(junit));
    junit_writer.test_result(desc, TestOutcome::ok(), std::nullopt, "", tally);
    junit_writer.test_result(test_named("other"), TestOutcome::ok(), std::nullopt, "", tally);
    junit_writer.test_result(desc, late, std::nullopt, "its report\n", tally);
    testrun::RunTally end;
    end.total = 2;
    end.failed = 1;
    end.passed = 1;
    junit_writer.run_end(end);
    TR_CHECK_MATCHES(junit,
                     "^<testsuites><testsuite [^>]* failures=\"1\" tests=\"2\" skipped=\"0\" >"
                     "<testcase classname=\"root\" name=\"late_one\" time=\"0\"><failure "
                     "message=\"a thread it started failed\" type=\"assert\"/><system-out>"
                     "<!\\[CDATA\\[its report\\]\\]>&#xA;<!\\[CDATA\\[\\]\\]></system-out>"
                     "</testcase><testcase classname=\"root\" name=\"other\" time=\"0\"/>");
}

}  // namespace
