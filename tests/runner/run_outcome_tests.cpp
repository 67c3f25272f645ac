// How a test's ending becomes its outcome.

#include <chrono>

#include "runner/run/outcome.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/testrun.hpp"

namespace {

using testrun::FailurePayload;
using testrun::ShouldPanicMode;
using testrun::TestOutcome;
using Kind = TestOutcome::Kind;

// Describes a test at a fixed position, which returns in the expected messages as
// tests/some.cpp:12:5. The expected text only matters for YesWithText.
testrun::TestDescriptor descriptor(ShouldPanicMode mode, std::string expected = {}) {
    testrun::TestDescriptor desc;
    desc.name.text = "some_test";
    desc.source_path = "tests/some.cpp";
    desc.start_line = 12;
    desc.start_col = 5;
    desc.kind = testrun::TestKind::Unit;
    desc.should_panic = {mode, std::move(expected)};
    return desc;
}

TR_TEST(run_outcome_follows_the_should_panic_table) {
    struct Case {
        const char* what;
        ShouldPanicMode mode;
        std::string expected;
        // Empty when the body returned normally. A text payload can be searched for the expected
        // text; an opaque one carries only a type.
        std::optional<FailurePayload> failure;
        Kind kind;
        std::string message;
    };
    // The expected text may stand anywhere in the failure's text: "boom" is found in "a boom!",
    // while "Boom" is not found in "a boom\n" because case counts. An empty text is contained in
    // any other. The message for a missing text quotes both strings, with the line break shown as
    // an escape. An ordinary failure keeps an empty message.
    const Case cases[] = {
        {"returns", ShouldPanicMode::No, "", std::nullopt, Kind::Ok, ""},
        {"fails", ShouldPanicMode::No, "", FailurePayload::text("x"), Kind::Failed, ""},
        {"should fail, fails", ShouldPanicMode::Yes, "", FailurePayload::opaque(typeid(int)),
         Kind::Ok, ""},
        {"should fail, returns", ShouldPanicMode::Yes, "", std::nullopt, Kind::FailedWithMessage,
         "test did not panic as expected at tests/some.cpp:12:5"},
        {"expected text, returns", ShouldPanicMode::YesWithText, "boom", std::nullopt,
         Kind::FailedWithMessage, "test did not panic as expected at tests/some.cpp:12:5"},
        {"expected text contained", ShouldPanicMode::YesWithText, "boom",
         FailurePayload::text("a boom!"), Kind::Ok, ""},
        {"empty expected text", ShouldPanicMode::YesWithText, "", FailurePayload::text("anything"),
         Kind::Ok, ""},
        {"expected text missing", ShouldPanicMode::YesWithText, "Boom",
         FailurePayload::text("a boom\n"), Kind::FailedWithMessage,
         "panic did not contain expected string\n      panic message: \"a boom\\n\"\n expected "
         "substring: \"Boom\""},
    };
    for (const Case& c : cases) {
        // The last two arguments, the measured time and the time options, are left empty, so no
        // time limit plays a part in the table.
        const TestOutcome outcome =
            testrun::outcome_of(descriptor(c.mode, c.expected), c.failure, {}, {});
        TR_CHECK_EQ(outcome.kind, c.kind, "case: {}", c.what);
        TR_CHECK_EQ(outcome.message, c.message, "case: {}", c.what);
    }
}

TR_TEST(run_outcome_non_text_failure_against_expected_text) {
    // An empty expected text accepts any text, but an opaque payload has no text to search, so the
    // test fails even then.
    const TestOutcome outcome = testrun::outcome_of(descriptor(ShouldPanicMode::YesWithText, ""),
                                                    FailurePayload::opaque(typeid(double)), {}, {});
    TR_CHECK_EQ(outcome.kind, Kind::FailedWithMessage);
    // Matched by pattern because the type's id is not a fixed value; only its form, 32 hex digits,
    // is checked. The anchors make the pattern cover the whole message.
    TR_CHECK_MATCHES(outcome.message,
                     "^expected panic with string value,\n found non-string value: `TypeId\\(\\{ "
                     "t: 0x[0-9a-f]{32} \\}\\)`\n"
                     "     expected substring: \"\"$");
}

TR_TEST(run_outcome_did_not_panic_without_a_source_file) {
    testrun::TestDescriptor desc = descriptor(ShouldPanicMode::Yes);
    desc.source_path.clear();
    TR_CHECK_EQ(testrun::outcome_of(desc, std::nullopt, {}, {}).message,
                "test did not panic as expected");
}

TR_TEST(run_outcome_time_check_turns_only_ok_into_time_limit_exceeded) {
    using std::chrono::milliseconds;
    testrun::TestTimeOptions timing;
    timing.error_on_excess = true;
    // The second value is the limit and the first does not fail a test: 99.9 ms passes although it
    // is well over 50 ms.
    timing.unit = {milliseconds(50), milliseconds(100)};
    const auto desc = descriptor(ShouldPanicMode::No);
    // Reaching the limit exactly already exceeds it. The next check, at 99'900 microseconds, stays
    // just below and must not be rounded up to 100 ms.
    TR_CHECK_EQ(testrun::outcome_of(desc, std::nullopt, milliseconds(100), timing).kind,
                Kind::TimeLimitExceeded);
    TR_CHECK(
        testrun::outcome_of(desc, std::nullopt, std::chrono::microseconds(99'900), timing).kind ==
        Kind::Ok);
    // A test that failed stays Failed even at five times the limit, so the real cause is not
    // hidden by the time.
    TR_CHECK(testrun::outcome_of(desc, FailurePayload::text("x"), milliseconds(500), timing).kind ==
             Kind::Failed);
    // With this off, even 1000 ms leaves the outcome Ok.
    timing.error_on_excess = false;
    TR_CHECK(testrun::outcome_of(desc, std::nullopt, milliseconds(1000), timing).kind == Kind::Ok);
}

TR_TEST(run_outcome_join_rule) {
    // The flag says that the test's thread ended in a failure. It overturns only an outcome that
    // was Ok; the last check shows that one already failed is kept.
    TR_CHECK_EQ(testrun::apply_join_rule(TestOutcome::ok(), true).message,
                "panicked after reporting success");
    TR_CHECK(testrun::apply_join_rule(TestOutcome::ok(), false).kind == Kind::Ok);
    TR_CHECK(testrun::apply_join_rule(TestOutcome::failed(), true).kind == Kind::Failed);
}

}  // namespace
