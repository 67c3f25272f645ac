// The terse report: result characters, progress marks, failure lines and its ending.

#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "runner/run_report/run_tally.hpp"
#include "runner/run_report/terse_writer.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

using namespace report_doubles;
using testrun::ConsoleStyle;
using testrun::RunTally;
using testrun::TerseReportWriter;
using testrun::TestOutcome;

namespace {

// Runs outcomes through a terse writer and returns what it wrote after the header.
class TerseRun {
  public:
    // Builds the writer over text_ and gives it the total that later stands after the slash in
    // each progress mark. The header that run_start writes is dropped, so the tests compare only
    // what follows it.
    explicit TerseRun(std::uint64_t total, ConsoleStyle style = {})
        : writer_(string_output(text_), style) {
        writer_.run_start(total, std::nullopt);
        text_.clear();
    }
    // Reports the same outcome count times and returns the object, so that calls can be chained in
    // the order the results arrive. The tally passed along is empty on each call, so a mark such
    // as 10/100 can only come from the writer's own count of results and the total given to
    // run_start.
    TerseRun& results(std::size_t count, const TestOutcome& outcome, const char* name = "t") {
        for (std::size_t i = 0; i < count; ++i) {
            writer_.test_result(test_named(name), outcome, std::nullopt, "", RunTally{});
        }
        return *this;
    }
    TerseReportWriter& writer() { return writer_; }
    const std::string& text() const { return text_; }

  private:
    // Must stay declared before writer_: members are built in order of declaration, and the
    // writer's output is bound to this string in the constructor.
    std::string text_;
    TerseReportWriter writer_;
};

std::string dots(std::size_t count) {
    return std::string(count, '.');
}

}  // namespace

TR_TEST(report_terse_wraps_lines_at_87_marks) {
    // 200 results split into 87 + 87 + 26. A full line ends with the results so far over the
    // total, so the second mark reads 174; the last 26 do not fill a line and get no mark.
    TerseRun run(200);
    run.results(200, TestOutcome::ok());
    TR_CHECK_EQ(run.text(), dots(87) + " 87/200\n" + dots(87) + " 174/200\n" + dots(26));
}

TR_TEST(report_terse_failure_gets_its_own_line_and_counts_in_the_marks) {
    TerseRun run(100);
    run.results(10, TestOutcome::ok())
        .results(1, TestOutcome::failed_with_message("m"), "broken")
        .results(86, TestOutcome::ok())
        .results(1, TestOutcome::ignored());
    // The failure cuts the first line short, so the mark 10/100 comes early. The failure itself is
    // result 11 and prints no character, and the next line starts from zero: 86 dots and one i
    // make its 87 characters, while the count reaches 10 + 1 + 86 + 1 = 98. The message "m" is not
    // part of the failure line.
    TR_CHECK_EQ(run.text(), dots(10) + " 10/100\nbroken --- FAILED\n" + dots(86) + "i 98/100\n");
}

TR_TEST(report_terse_failure_first_has_no_mark_before_it) {
    TerseRun run(4);
    run.results(1, TestOutcome::time_limit_exceeded(), "slow")
        .results(1, TestOutcome::failed(), "bad")
        .results(1, TestOutcome::crashed("crashed: SIGFPE"), "hit")
        .results(1, TestOutcome::ok());
    // No result characters are waiting when these failures arrive, so there is no line to end and
    // no mark to write. A time limit, a plain failure and a crash all give the same line, without
    // the reason for the crash.
    TR_CHECK_EQ(run.text(), std::string("slow --- FAILED\nbad --- FAILED\nhit --- FAILED\n."));
}

TR_TEST(report_terse_benchmarks_are_not_counted) {
    testrun::TestDescriptor bench = test_named("b");
    // Padded alignment is what makes test_start write the name line; a test without it leaves no
    // trace until its result.
    bench.name.alignment = testrun::NameAlignment::PadRight;
    const testrun::BenchSamples samples{1000, 900, 1100, 5000, 0};
    const std::string summary = "bench: " + testrun::bench_summary(samples) + "\n";

    // The 4 is the width names are padded to: b gets three spaces, and the separator before the
    // dots adds the fourth.
    TerseRun run(90, ConsoleStyle{false, false, 4});
    // One character short of a full line, so that the benchmark lands in the middle of a line and
    // the next result has to complete it.
    run.results(86, TestOutcome::ok());
    run.writer().test_start(bench);
    run.writer().test_result(bench, TestOutcome::benchmarked(samples), std::nullopt, "",
                             RunTally{});
    run.results(1, TestOutcome::ok());
    // The benchmark adds neither to the count nor to the line's width. The dot after it stands
    // alone on screen, yet it is character 87 of the line begun before the benchmark, so it brings
    // the mark, and that mark says 87 and not 88.
    TR_CHECK_EQ(run.text(), dots(86) + "test b    ... " + summary + ". 87/90\n");

    // With the second style flag set, the name line is still written once and the summary follows
    // it directly.
    TerseRun parallel(1, ConsoleStyle{false, true, 4});
    parallel.writer().test_start(bench);
    parallel.writer().test_result(bench, TestOutcome::benchmarked(samples), std::nullopt, "",
                                  RunTally{});
    TR_CHECK_EQ(parallel.text(), "test b    ... " + summary);
}

TR_TEST(report_terse_name_line_only_for_padded_names) {
    TerseRun run(1);
    run.writer().test_start(test_named("plain"));
    // The name has the default alignment here, so test_start writes nothing at all.
    TR_CHECK_EQ(run.text(), std::string());
}

// A failure line, with the progress mark that ends the line of marks before it, is one write.
TR_TEST(report_terse_failure_line_is_one_write) {
    std::string text;
    // Collects each write as an element of its own, which the joined text could not show.
    std::vector<std::string> writes;
    TerseReportWriter writer(string_output(text, &writes), ConsoleStyle{});
    writer.test_result(test_named("a"), TestOutcome::ok(), std::nullopt, "", RunTally{});
    writer.test_result(test_named("b"), TestOutcome::failed(), std::nullopt, "", RunTally{});
    // There was no run_start, so the total in the mark is 0. The mark, its line break and the
    // failure line must arrive together in the second element; split writes would let other output
    // get in between.
    TR_CHECK_EQ(writes, (std::vector<std::string>{".", " 1/0\nb --- FAILED\n"}));
}

TR_TEST(report_terse_colours_result_characters) {
    std::string text;
    // The fake terminal records colour changes and flushes as bracketed words in the text, so
    // their order can be compared along with the characters.
    TerseReportWriter writer(testrun::ReportOutput(std::make_unique<FakeTerminal>(text)),
                             ConsoleStyle{true, false, 0});
    writer.test_result(test_named("a"), TestOutcome::ok(), std::nullopt, "", RunTally{});
    writer.test_result(test_named("b"), TestOutcome::ignored(), std::nullopt, "", RunTally{});
    writer.test_result(test_named("c"), TestOutcome::failed(), std::nullopt, "", RunTally{});
    // Each result character is coloured, reset and flushed by itself, so it shows at once. The
    // mark 2/0 is written without colour, and the failure line is flushed once, after its line
    // break. The total is 0 because run_start was not called.
    TR_CHECK_EQ(text, std::string("[fg 2].[reset][flush][fg 3]i[reset][flush] 2/0\n"
                                  "c --- [fg 1]FAILED[reset]\n[flush]"));
}

TR_TEST(report_terse_only_time_limit_failures_still_show_the_failures_title) {
    TerseRun run(1);
    RunTally tally;
    tally.failed = 1;
    // Only the list of time limit failures is filled; the list of ordinary failures stays empty,
    // so both sections print their title with nothing below it and "slow" is not named.
    tally.time_limit_failures = entries({{"slow", "out"}});
    // A set elapsed time is what adds the "finished in" part; the summaries in the tests that
    // leave it unset end without it.
    tally.elapsed = 0ms;
    run.writer().run_end(tally);
    TR_CHECK_EQ(run.text(),
                std::string("\nfailures:\n\nfailures:\n\ntest result: FAILED. 0 passed; 1 "
                            "failed; 0 ignored; 0 measured; 0 filtered out; finished in "
                            "0.00s\n\n"));
}

TR_TEST(report_terse_single_ignored_test_with_message_gets_a_closing_line) {
    struct Case {
        std::uint64_t total;
        std::optional<std::string> message;
        bool extra_line;
    };
    // The closing line needs both a total of one and a message. The total is the one given to
    // run_start: the third case has the same tally as the first, with one ignored test, and
    // differs only in its total of 2.
    const Case cases[] = {{1, "slow", true}, {1, std::nullopt, false}, {2, "slow", false}};
    for (const Case& c : cases) {
        TerseRun run(c.total);
        RunTally tally;
        tally.ignored = 1;
        tally.ignored_tests = entries({{"lazy", ""}});
        // The message is read from the test's descriptor, not from the text stored beside it,
        // which is empty here.
        tally.ignored_tests.front().first.ignore_message = c.message;
        run.writer().run_end(tally);
        const std::string summary =
            "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n\n";
        TR_CHECK_EQ(run.text(),
                    summary + (c.extra_line ? "test: lazy, ignore_message: slow\n\n" : ""));
    }
}

TR_TEST(report_terse_successes_section_matches_the_pretty_one) {
    TerseRun run(1);
    RunTally tally;
    // Without this flag the passed tests would not be the subject of the ending; with it their
    // output comes first, under a title of its own, and then their names under a second one.
    tally.display_output = true;
    tally.passed = 1;
    tally.passed_tests = entries({{"loud", "hi\n"}});
    run.writer().run_end(tally);
    TR_CHECK_EQ(run.text(), std::string("\nsuccesses:\n\n---- loud stdout ----\nhi\n\n"
                                        "\nsuccesses:\n    loud\n\ntest result: ok. 1 passed; "
                                        "0 failed; 0 ignored; 0 measured; 0 filtered out\n\n"));
}

TR_TEST(report_terse_listing_has_no_count_line) {
    std::string text;
    TerseReportWriter writer(string_output(text), ConsoleStyle{});
    writer.list_start();
    writer.list_entry(test_named("a"), "test");
    // The listing is told of one test and still writes nothing at its end. No run_start is needed
    // before a listing.
    writer.list_end(1, 0, 0);
    TR_CHECK_EQ(text, std::string("a: test\n"));
}
