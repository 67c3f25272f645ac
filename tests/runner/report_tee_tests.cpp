// The console report and the engine's JUnit copy side by side: one side that fails leaves the
// other whole, and the run still ends with the error.

#include <memory>
#include <optional>
#include <string>

#include "runner/run_report/json_writer.hpp"
#include "runner/run_report/junit_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/run_report/tee_writer.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

using namespace report_doubles;

namespace {

// A run of two tests, one failing, as the run loop hands it to a writer; the IoError that ended
// it, if one did.
std::optional<testrun::IoError> run_two_tests(testrun::ReportWriter& writer) {
    return io_error_of([&] {
        testrun::RunTally tally;
        tally.total = 2;
        writer.run_start(2, std::nullopt);
        const testrun::TestDescriptor passes = test_named("passes");
        writer.test_start(passes);
        writer.test_result(passes, testrun::TestOutcome::ok(), std::nullopt, "", tally);
        ++tally.passed;
        const testrun::TestDescriptor fails = test_named("fails");
        writer.test_start(fails);
        writer.test_result(fails, testrun::TestOutcome::failed(), std::nullopt, "printed\n", tally);
        ++tally.failed;
        writer.run_end(tally);
    });
}

std::unique_ptr<testrun::ReportWriter> junit_into(std::string& text) {
    return std::make_unique<testrun::JunitReportWriter>(string_output(text));
}

std::unique_ptr<testrun::ReportWriter> json_into(std::string& text, std::size_t capacity) {
    return std::make_unique<testrun::JsonReportWriter>(
        testrun::ReportOutput(std::make_unique<FullSink>(text, capacity)));
}

}  // namespace

// A console that fills up anywhere (at once, inside the first record, after a few) leaves the
// JUnit copy as whole as a run without a console would have made it, and the run ends with the
// console's error once the copy is done.
TR_TEST(report_tee_failing_console_leaves_the_copy_whole) {
    std::string alone;
    const auto lone_junit = junit_into(alone);
    TR_CHECK(!run_two_tests(*lone_junit));
    std::string console;
    const auto lone_json = json_into(console, 10000);
    TR_CHECK(!run_two_tests(*lone_json));
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{10}, console.size() - 1}) {
        std::string shown;
        std::string copy;
        const auto tee = testrun::make_tee_writer(json_into(shown, capacity), junit_into(copy));
        const std::optional<testrun::IoError> error = run_two_tests(*tee);
        TR_CHECK(error && error->kind() == testrun::IoErrorKind::StorageFull, "capacity {}",
                 capacity);
        TR_CHECK_EQ(copy, alone, "capacity {}", capacity);
        TR_CHECK_EQ(shown, console.substr(0, capacity));
    }
}

// The other way round: a copy whose disk fills up leaves the console whole.
TR_TEST(report_tee_failing_copy_leaves_the_console_whole) {
    std::string console;
    const auto lone_json = json_into(console, 10000);
    TR_CHECK(!run_two_tests(*lone_json));
    std::string shown;
    std::string copy;
    const auto tee = testrun::make_tee_writer(
        json_into(shown, 10000), std::make_unique<testrun::JunitReportWriter>(
                                     testrun::ReportOutput(std::make_unique<FullSink>(copy, 5))));
    const std::optional<testrun::IoError> error = run_two_tests(*tee);
    TR_CHECK(error && error->kind() == testrun::IoErrorKind::StorageFull);
    TR_CHECK_EQ(shown, console);
    TR_CHECK_EQ(copy, std::string("<?xml"));
}

// With both sides failed nothing is left to write for: the event that failed the second ends
// the run at once. The verdict of a run that ends well is the console's.
TR_TEST(report_tee_ends_at_once_when_both_sides_fail_and_takes_the_first_verdict) {
    std::string shown;
    std::string copy;
    const auto tee = testrun::make_tee_writer(
        json_into(shown, 0), std::make_unique<testrun::JunitReportWriter>(
                                 testrun::ReportOutput(std::make_unique<FullSink>(copy, 0))));
    std::optional<testrun::IoError> error = io_error_of([&] { tee->run_start(1, std::nullopt); });
    TR_CHECK(error.has_value());

    for (const std::uint64_t failed : {0, 1}) {
        std::string first;
        std::string second;
        const auto both = testrun::make_tee_writer(json_into(first, 10000), junit_into(second));
        testrun::RunTally tally;
        tally.failed = failed;
        both->run_start(0, std::nullopt);
        TR_CHECK_EQ(both->run_end(tally), failed == 0);
    }
}
