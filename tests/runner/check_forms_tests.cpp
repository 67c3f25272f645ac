// The non-fatal check forms, the throws and fails checks, and how a test that had failed
// non-fatal checks ends.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/checks/failure_log.hpp"
#include "runner/run/outcome.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

using testrun::CaughtFailures;
using testrun::FailurePayload;
using testrun::ShouldPanicMode;
using testrun::TestOutcome;
using Kind = TestOutcome::Kind;

// A report with its location taken out, and without the once-per-process backtrace hint.
std::string without_location(std::string report) {
    // The cut runs from " panicked at " up to the ":\n" that ends the location, so "thread 't'
    // panicked at a.cpp:1:1:\nboom" becomes "thread 't':\nboom". A text without that marker makes
    // erase throw std::out_of_range.
    const std::size_t at = report.find(" panicked at ");
    report.erase(at, report.find(":\n", at) - at);
    // The hint comes once per process, so either side of a comparison may carry it. Everything
    // from the hint on is dropped, which suits a text holding one report.
    const std::size_t hint = report.find("note: run with `TESTRUN_BACKTRACE=1`");
    return hint == std::string::npos ? report : report.substr(0, hint);
}

// One failing check in both forms. The two lambdas of a row must take the same expression and
// arguments, since their messages and reports are compared as text.
struct FormCase {
    const char* what;
    std::function<void()> fatal;
    std::function<void()> non_fatal;
};

// Each non-fatal form reports exactly what its fatal form reports, at its own line, and goes on.
TR_TEST(check_forms_non_fatal_report_the_fatal_texts_and_go_on) {
    const std::string text = "abc";
    // The array is separate from the literal "abc", so the two addresses differ. The inequality
    // row for the buffer fails as intended only if a char pointer is compared by its text.
    char abc[] = "abc";
    char* const buffer = abc;
    // Each row must fail, or there is no text to compare. The mixed-sign rows ask for comparison
    // by value: TR_CHECK_GE(-1, 0u) fails because -1 is below 0, whereas the built-in operator
    // would turn -1 into the largest unsigned value and let it hold.
    const FormCase cases[] = {
        {"condition", [] { TR_CHECK(1 + 1 == 3); }, [] { TR_EXPECT(1 + 1 == 3); }},
        {"condition with message", [] { TR_CHECK(false, "x is {}", 5); },
         [] { TR_EXPECT(false, "x is {}", 5); }},
        {"equality", [] { TR_CHECK_EQ(2 + 2, 5); }, [] { TR_EXPECT_EQ(2 + 2, 5); }},
        {"equality with message", [] { TR_CHECK_EQ(1u, 2, "row {}", 3); },
         [] { TR_EXPECT_EQ(1u, 2, "row {}", 3); }},
        {"inequality", [&] { TR_CHECK_NE(text, "abc"); }, [&] { TR_EXPECT_NE(text, "abc"); }},
        {"inequality of a char buffer", [&] { TR_CHECK_NE(buffer, "abc"); },
         [&] { TR_EXPECT_NE(buffer, "abc"); }},
        {"false", [] { TR_CHECK_FALSE(1 + 1 == 2, "x is {}", 5); },
         [] { TR_EXPECT_FALSE(1 + 1 == 2, "x is {}", 5); }},
        {"less", [] { TR_CHECK_LT(2, 1u); }, [] { TR_EXPECT_LT(2, 1u); }},
        {"less or equal", [] { TR_CHECK_LE(2, 1, "row {}", 1); },
         [] { TR_EXPECT_LE(2, 1, "row {}", 1); }},
        {"greater", [&] { TR_CHECK_GT(text, "abd"); }, [&] { TR_EXPECT_GT(text, "abd"); }},
        {"greater or equal", [] { TR_CHECK_GE(-1, 0u); }, [] { TR_EXPECT_GE(-1, 0u); }},
        {"contains", [&] { TR_CHECK_CONTAINS(text, 'x'); }, [&] { TR_EXPECT_CONTAINS(text, 'x'); }},
        {"near", [] { TR_CHECK_NEAR(1.0, 2.0, 0.5); }, [] { TR_EXPECT_NEAR(1.0, 2.0, 0.5); }},
        {"near, relative", [] { TR_CHECK_NEAR_RELATIVE(1.0, 2.0, 0.25, "row {}", 1); },
         [] { TR_EXPECT_NEAR_RELATIVE(1.0, 2.0, 0.25, "row {}", 1); }},
        {"pattern", [&] { TR_CHECK_MATCHES(text, "^x+$"); },
         [&] { TR_EXPECT_MATCHES(text, "^x+$"); }},
        {"throws", [] { TR_CHECK_THROWS(1 + 1, std::logic_error); },
         [] { TR_EXPECT_THROWS(1 + 1, std::logic_error); }},
        {"throws with",
         [] { TR_CHECK_THROWS_WITH(throw std::logic_error("a"), std::logic_error, "b"); },
         [] { TR_EXPECT_THROWS_WITH(throw std::logic_error("a"), std::logic_error, "b"); }},
        {"fails with", [] { TR_CHECK_FAILS_WITH(TR_CHECK(true), "x"); },
         [] { TR_EXPECT_FAILS_WITH(TR_CHECK(true), "x"); }},
        {"explicit", [] { TR_FAIL("gave up after {} tries", 3); },
         [] { TR_ADD_FAILURE("gave up after {} tries", 3); }},
    };
    for (const FormCase& c : cases) {
        // failures_of hands back the body's messages, its report text and whether a failure ended
        // it, without failing this test. The fatal run gives the reference for the non-fatal one.
        const CaughtFailures fatal = testrun::failures_of(c.fatal);
        bool went_on = false;
        const CaughtFailures non_fatal = testrun::failures_of([&] {
            c.non_fatal();
            went_on = true;
        });
        TR_EXPECT(fatal.ended, "case: {}", c.what);
        TR_EXPECT(went_on && !non_fatal.ended, "case: {}", c.what);
        TR_EXPECT_EQ(non_fatal.messages, fatal.messages, "case: {}", c.what);
        // Equal lists could both be empty; asking for one message rules out a pair of forms that
        // both stayed silent.
        TR_EXPECT_EQ(non_fatal.messages.size(), 1u, "case: {}", c.what);
        // The same report but for the location: the forms stand on lines of their own.
        TR_EXPECT_EQ(without_location(non_fatal.reports), without_location(fatal.reports),
                     "case: {}", c.what);
        // The comparison above took the location out, so the path is checked here: it must be that
        // of the file where the check is written, not of a header behind the macro.
        TR_EXPECT_MATCHES(non_fatal.reports,
                          "panicked at tests/runner/check_forms_tests.cpp:", "case: {}", c.what);
    }
}

TR_TEST(check_forms_every_bad_row_of_a_table_is_reported) {
    struct Row {
        int input;
        int doubled;
    };
    // Rows 2 and 4 are wrong on purpose: 2 * 2 is 4, not 5, and 4 * 2 is 8, not 9. Rows 1 and 3
    // hold and must leave nothing.
    const Row rows[] = {{1, 2}, {2, 5}, {3, 6}, {4, 9}};
    const CaughtFailures caught = testrun::failures_of([&] {
        for (const Row& row : rows) {
            TR_EXPECT_EQ(row.input * 2, row.doubled, "input {}", row.input);
        }
    });
    // Comparing the whole vector checks the count and the order of the messages as well as their
    // text.
    TR_CHECK_EQ(caught.messages,
                (std::vector<std::string>{
                    "assertion `left == right` failed: input 2\n  left: 4\n right: 5",
                    "assertion `left == right` failed: input 4\n  left: 8\n right: 9"}));
    TR_CHECK(!caught.ended);
}

// An exception whose what() gives no text.
struct Speechless : std::exception {
    // Making a std::string from this null pointer would be undefined behaviour, so the checks have
    // to test what() before they search or quote it.
    const char* what() const noexcept override { return nullptr; }
};

TR_TEST(check_forms_throws_failure_texts) {
    struct Case {
        const char* what;
        std::function<void()> check;
        // nullopt means the check must hold; otherwise this is the whole failure text, not a part
        // of it.
        std::optional<std::string> message;
    };
    // The quotes inside the text must come out escaped in the messages, and the lambda's name
    // keeps the quoted expression short.
    const auto throw_runtime = [] { throw std::runtime_error("disk \"full\""); };
    // A type matches as a catch clause would, so std::exception accepts a std::runtime_error and
    // std::logic_error does not. A check that fails inside the expression keeps its own message
    // even where std::exception is expected, so TR_CHECK_THROWS cannot swallow it. A null what()
    // is written as nullptr without quotes, which tells it from a text.
    const Case cases[] = {
        {"expected type", [&] { TR_CHECK_THROWS(throw_runtime(), std::runtime_error); },
         std::nullopt},
        {"derived type", [&] { TR_CHECK_THROWS(throw_runtime(), std::exception); }, std::nullopt},
        {"message contained",
         [&] { TR_CHECK_THROWS_WITH(throw_runtime(), std::runtime_error, "full"); }, std::nullopt},
        {"nothing thrown", [] { TR_CHECK_THROWS(std::string("x").size(), std::out_of_range); },
         "assertion `std::string(\"x\").size() throws std::out_of_range` failed: nothing was "
         "thrown"},
        {"another std::exception", [&] { TR_CHECK_THROWS(throw_runtime(), std::logic_error); },
         "assertion `throw_runtime() throws std::logic_error` failed: it threw std::runtime_error "
         "with message \"disk \\\"full\\\"\""},
        {"not a std::exception", [] { TR_CHECK_THROWS(throw 42, std::exception); },
         "assertion `throw 42 throws std::exception` failed: it threw int"},
        {"message missing",
         [&] { TR_CHECK_THROWS_WITH(throw_runtime(), std::runtime_error, "empty"); },
         "assertion `throw_runtime() throws std::runtime_error` failed: its message does not "
         "contain the expected text\n  message: \"disk \\\"full\\\"\"\n expected: \"empty\""},
        {"a failed check inside is the failure",
         [] { TR_CHECK_THROWS(TR_FAIL("inner"), std::exception); }, "inner"},
        {"a thrown text", [] { TR_CHECK_THROWS(throw std::string("disk full"), std::exception); },
         "assertion `throw std::string(\"disk full\") throws std::exception` failed: it threw "
         "std::string with message \"disk full\""},
        {"a thrown literal", [] { TR_EXPECT_THROWS(throw "disk full", std::exception); },
         "assertion `throw \"disk full\" throws std::exception` failed: it threw const char* "
         "with message \"disk full\""},
        {"a null what()", [] { TR_CHECK_THROWS(throw Speechless(), std::logic_error); },
         "assertion `throw Speechless() throws std::logic_error` failed: it threw "
         "(anonymous namespace)::Speechless with message nullptr"},
        {"a null what() holds no text",
         [] { TR_CHECK_THROWS_WITH(throw Speechless(), std::exception, "x"); },
         "assertion `throw Speechless() throws std::exception` failed: its message does not "
         "contain the expected text\n  message: nullptr\n expected: \"x\""},
        {"a null what(), no text asked for",
         [] { TR_CHECK_THROWS(throw Speechless(), std::exception); }, std::nullopt},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(testrun::failure_message(c.check), c.message, "case: {}", c.what);
    }
}

TR_TEST(check_forms_fails_with_failure_texts) {
    struct Case {
        const char* what;
        std::function<void()> check;
        std::optional<std::string> message;
    };
    // One message that contains the expected text is enough, and an exception's what() counts as a
    // message. When none fits, the messages are listed quoted and escaped, so the line break in
    // "a\nb" does not break the list.
    const Case cases[] = {
        {"fatal check", [] { TR_CHECK_FAILS_WITH(TR_CHECK_EQ(1, 2), "left: 1"); }, std::nullopt},
        {"any of several non-fatal ones",
         [] {
             // The block is one macro argument because its commas stand inside inner parentheses;
             // a bare comma would split it. Only the second message contains "second", so looking
             // at the first alone would fail the row.
             TR_CHECK_FAILS_WITH(
                 {
                     TR_EXPECT(false, "first");
                     TR_EXPECT(false, "second");
                 },
                 "second");
         },
         std::nullopt},
        {"an exception's what()",
         [] { TR_CHECK_FAILS_WITH(throw std::runtime_error("boom"), "boom"); }, std::nullopt},
        {"nothing failed", [] { TR_CHECK_FAILS_WITH(TR_CHECK(true), "x"); },
         "assertion `TR_CHECK(true) fails` failed: no check failed"},
        {"other messages", [] { TR_CHECK_FAILS_WITH(TR_FAIL("a\nb"), "c"); },
         "assertion `TR_FAIL(\"a\\nb\") fails` failed: no failure message contains the expected "
         "text\n messages: [\"a\\nb\"]\n expected: \"c\""},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(testrun::failure_message(c.check), c.message, "case: {}", c.what);
    }
}

// A test body as the registration runs it, and the outcome the runner then records.
TestOutcome outcome_of_body(ShouldPanicMode mode, const std::function<void()>& body) {
    testrun::TestDescriptor desc;
    desc.name.text = "some_test";
    desc.source_path = "tests/some.cpp";
    desc.should_panic = {mode, mode == ShouldPanicMode::YesWithText ? "boom" : ""};
    std::optional<FailurePayload> failure;
    // Two layers catch different things. The inner catch_failure takes the failure that ends the
    // body, as the payload for outcome_of; the outer failures_of takes the messages of bad checks,
    // which would otherwise count against the test calling this helper.
    const CaughtFailures caught = testrun::failures_of([&] {
        failure = testrun::catch_failure(
            [&] { testrun::detail::run_test_body(body, testrun::Location::current()); });
    });
    TR_CHECK(!caught.ended, "the body's ending is caught inside");
    return testrun::outcome_of(desc, failure, {}, {});
}

TR_TEST(check_forms_non_fatal_failures_fail_the_test_at_its_end_whatever_its_mode) {
    struct Case {
        const char* what;
        ShouldPanicMode mode;
        std::function<void()> body;
        Kind kind;
        std::string message;
    };
    // Returns normally after its bad check, so nothing in the body itself ends the test; the
    // failure has to come from run_test_body.
    const auto one_bad = [] { TR_EXPECT_EQ(1, 2); };
    const auto two_bad_then_boom = [] {
        TR_EXPECT(false);
        TR_EXPECT(false);
        TR_FAIL("boom");
    };
    // In a should-panic test this exception would pass for the expected panic if the bad check
    // before it were forgotten.
    const auto foreign_after_bad = [] {
        TR_EXPECT(false);
        throw std::runtime_error("boom");
    };
    // A should-panic test needs its panic and also needs every non-fatal check to hold. The row
    // with two bad checks reports 2, not 3, because the TR_FAIL that ends the body is the expected
    // failure and is not counted. In mode No the outcome is plain Failed with no message.
    const Case cases[] = {
        {"returns after a bad check", ShouldPanicMode::No, one_bad, Kind::Failed, ""},
        {"should panic, returns after a bad check", ShouldPanicMode::Yes, one_bad,
         Kind::FailedWithMessage, "1 non-fatal check failed"},
        {"should panic, fails as expected after bad checks", ShouldPanicMode::YesWithText,
         two_bad_then_boom, Kind::FailedWithMessage, "2 non-fatal checks failed"},
        {"should panic, exception after a bad check", ShouldPanicMode::Yes, foreign_after_bad,
         Kind::FailedWithMessage, "1 non-fatal check failed"},
        {"should panic, fails as expected, every check held", ShouldPanicMode::YesWithText,
         [] { TR_FAIL("boom"); }, Kind::Ok, ""},
        {"every check held", ShouldPanicMode::No, [] { TR_EXPECT(true); }, Kind::Ok, ""},
    };
    for (const Case& c : cases) {
        const TestOutcome outcome = outcome_of_body(c.mode, c.body);
        TR_EXPECT(outcome.kind == c.kind, "case: {}", c.what);
        TR_EXPECT_EQ(outcome.message, c.message, "case: {}", c.what);
    }
}

// The test's body catches what ends it, so only the reports reach failures_of.
TR_TEST(check_forms_exception_after_bad_checks_is_still_reported) {
    const CaughtFailures caught = testrun::failures_of([] {
        testrun::catch_failure([] {
            testrun::detail::run_test_body(
                [] {
                    TR_EXPECT(false, "first");
                    throw std::runtime_error("then this");
                },
                testrun::Location::current());
        });
    });
    // [\s\S]* crosses line breaks, which a dot does not, so the pattern asks for both reports in
    // the order in which they happened.
    TR_CHECK_MATCHES(caught.reports, "\nfirst\n[\\s\\S]*\nthen this\n");
}

// Threads the test starts share its log; elsewhere a non-fatal check has no test to fail later.
TR_TEST(check_forms_non_fatal_checks_on_other_threads) {
    const CaughtFailures on_spawned = testrun::failures_of([] {
        auto thread = testrun::unwrap(testrun::spawn_thread(
            "helper", testrun::kDefaultStackSize, [] { TR_EXPECT_EQ(1, 2, "on the helper"); }));
        // The join must come before this body returns, so that the helper's message is in the log
        // when failures_of reads it.
        TR_CHECK(!thread.join(), "the helper went on to its end");
    });
    TR_CHECK_EQ(on_spawned.messages.size(), 1u);
    // The report names the thread that ran the check, not the one that started it.
    TR_CHECK_MATCHES(on_spawned.reports, "^\nthread 'helper' [\\s\\S]*on the helper");

    bool ended = false;
    const CaughtFailures outside = testrun::failures_of([&] {
        // The call hands back the log that was current until now, and none keeps it for the second
        // call. Without putting it back, the rest of this thread would run without a log.
        const testrun::FailureLogHandle none = testrun::set_current_failure_log(nullptr);
        // catch_failure stops the failure here, so the restoring call below is reached.
        ended = testrun::catch_failure([] { TR_EXPECT(false, "no test here"); }).has_value();
        testrun::set_current_failure_log(none);
    });
    TR_CHECK(ended, "without a test, a non-fatal check ends its thread");
    TR_CHECK(outside.messages.empty(), "nothing was left for a test to fail on");
}

}  // namespace
