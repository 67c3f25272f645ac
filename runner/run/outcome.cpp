/*
 * Turns the way a test ended into the outcome that is reported and counted. outcome_of lets failed
 * non-fatal checks in a should-panic test decide first, then applies the should-panic mode, and
 * passes that result through the time check. The run-time skip and the join rule are separate
 * steps for their callers. Nothing is shared between calls; only the skip changes its descriptor.
 */
#include "runner/run/outcome.hpp"

#include <fmt/format.h>

#include "runner/run_report/run_tally.hpp"
#include "testrun/diagnostic.hpp"

namespace testrun {

namespace {

// The doubled braces print as single ones, and the hash is zero-padded to 32 hex digits: 0x1f
// gives 30 zeros, then 1f. The standard lets a type's hash differ from one run of the program to
// the next.
std::string type_identity(const std::type_info& type) {
    return fmt::format("TypeId({{ t: 0x{:032x} }})", type.hash_code());
}

TestOutcome did_not_fail(const TestDescriptor& desc) {
    const std::string where =
        desc.source_path.empty()
            ? std::string()
            : fmt::format(" at {}:{}:{}", desc.source_path, desc.start_line, desc.start_col);
    return TestOutcome::failed_with_message("test did not panic as expected" + where);
}

TestOutcome check_expected_text(const FailurePayload& failure, const std::string& expected) {
    if (!failure.is_text()) {
        return TestOutcome::failed_with_message(fmt::format(
            "expected panic with string value,\n found non-string value: `{}`\n     expected "
            "substring: {}",
            type_identity(failure.type()), quoted_text(expected)));
    }
    // A case-sensitive substring is enough: "out of range" accepts "index out of range: 9".
    if (failure.text().find(expected) != std::string::npos) {
        return TestOutcome::ok();
    }
    return TestOutcome::failed_with_message(
        fmt::format("panic did not contain expected string\n      panic message: {}\n expected "
                    "substring: {}",
                    quoted_text(failure.text()), quoted_text(expected)));
}

TestOutcome apply_time_check(TestOutcome outcome, const TestDescriptor& desc,
                             std::optional<Duration> exec_time,
                             const std::optional<TestTimeOptions>& timing) {
    // Only Ok can become a time failure, so a test that already failed keeps its own message. The
    // test of exec_time must come before it is dereferenced.
    if (outcome.kind == TestOutcome::Kind::Ok && timing && timing->error_on_excess && exec_time &&
        timing->is_critical(desc, *exec_time)) {
        return TestOutcome::time_limit_exceeded();
    }
    return outcome;
}

}  // namespace

TestOutcome outcome_of(const TestDescriptor& desc, const std::optional<FailurePayload>& failure,
                       std::optional<Duration> exec_time,
                       const std::optional<TestTimeOptions>& timing) {
    TestOutcome outcome;
    // Failed non-fatal checks fail a should-panic test too: its expected failure must not hide
    // a check that did not hold.
    if (failure && failure->failed_checks() > 0 && desc.should_panic.mode != ShouldPanicMode::No) {
        return TestOutcome::failed_with_message(failure->text());
    }
    switch (desc.should_panic.mode) {
        case ShouldPanicMode::No:
            outcome = failure ? TestOutcome::failed() : TestOutcome::ok();
            break;
        case ShouldPanicMode::Yes:
            outcome = failure ? TestOutcome::ok() : did_not_fail(desc);
            break;
        case ShouldPanicMode::YesWithText:
            outcome = failure ? check_expected_text(*failure, desc.should_panic.expected)
                              : did_not_fail(desc);
            break;
    }
    // Last, so that a should-panic test that failed as expected, now Ok, can still exceed its
    // time.
    return apply_time_check(std::move(outcome), desc, exec_time, timing);
}

TestOutcome run_time_skip_outcome(TestDescriptor& desc, std::optional<std::string> reason) {
    // Assigned even when there is no reason, which clears any message the descriptor carried.
    desc.ignore_message = std::move(reason);
    return TestOutcome::run_time_skip();
}

TestOutcome apply_join_rule(TestOutcome outcome, bool thread_failed) {
    if (thread_failed && outcome.kind == TestOutcome::Kind::Ok) {
        // kLateOwnFailure in late_failures.hpp has the same wording; change both together.
        return TestOutcome::failed_with_message("panicked after reporting success");
    }
    return outcome;
}

}  // namespace testrun
