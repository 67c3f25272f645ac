// The pretty report and what it shares with the terse one: header, name line, result words,
// time marks, results sections, summary, listing, colour calls and write errors.

#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "runner/run_report/pretty_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/run_report/writer_factory.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

using namespace report_doubles;
using testrun::ConsoleStyle;
using testrun::PrettyReportWriter;
using testrun::RunTally;
using testrun::TestDescriptor;
using testrun::TestOutcome;

namespace {

// test_named makes Unit tests unless told otherwise, so the time marks below are measured against
// the 50 ms and 100 ms pair. The other kinds start at 500 ms, so taking a wrong pair would show as
// a missing mark at 50 ms.
testrun::TestTimeOptions unit_limits_50_100() {
    testrun::TestTimeOptions options;
    options.unit = {50ms, 100ms};
    options.integration = {500ms, 1000ms};
    options.doc = {500ms, 1000ms};
    return options;
}

// Everything one test_result writes on a single-threaded pretty report without colour.
std::string result_text(const TestDescriptor& desc, const TestOutcome& outcome,
                        std::optional<testrun::Duration> exec_time = std::nullopt,
                        std::optional<testrun::TestTimeOptions> timing = std::nullopt) {
    // The sink inside the writer holds a reference to this string, so it is declared first and
    // outlives the writer.
    std::string text;
    PrettyReportWriter writer(string_output(text), ConsoleStyle{}, timing);
    // No test_start comes before this: on a single-threaded report the name line belongs to that
    // call, so the text begins at the result word.
    writer.test_result(desc, outcome, exec_time, "", RunTally{});
    return text;
}

// Everything run_end writes for a tally, without a header or results before it. No time options
// are passed: the "finished in" part comes from the tally's own elapsed time.
std::string run_end_text(const RunTally& tally) {
    std::string text;
    PrettyReportWriter writer(string_output(text), ConsoleStyle{}, std::nullopt);
    writer.run_end(tally);
    return text;
}

}  // namespace

TR_TEST(report_pretty_header_counts_tests_and_shows_seed) {
    struct Case {
        std::uint64_t count;
        std::optional<std::uint64_t> seed;
        const char* expected;
    };
    // The singular is for exactly 1, so 0 takes the plural like 2 does. The seed's parentheses
    // appear just when a seed is given.
    const Case cases[] = {
        {1, std::nullopt, "\nrunning 1 test\n"},
        {2, std::nullopt, "\nrunning 2 tests\n"},
        {0, std::nullopt, "\nrunning 0 tests\n"},
        {3, 42, "\nrunning 3 tests (shuffle seed: 42)\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        PrettyReportWriter writer(string_output(text), ConsoleStyle{}, std::nullopt);
        writer.run_start(c.count, c.seed);
        TR_CHECK_EQ(text, std::string(c.expected));
    }
}

TR_TEST(report_pretty_name_line_shows_mode_and_pads_benchmarks) {
    // Three of these descriptors set two flags at once to pin which one the name line shows. Here
    // ignore wins: a test that will not run gets no "should panic".
    TestDescriptor ignored_panicking = test_named("a");
    ignored_panicking.ignore = true;
    ignored_panicking.should_panic.mode = testrun::ShouldPanicMode::Yes;
    TestDescriptor panicking = test_named("a");
    panicking.should_panic.mode = testrun::ShouldPanicMode::YesWithText;
    // Both marks apply, and "should panic" is the one shown.
    panicking.compile_fail = true;
    TestDescriptor compile_fail = test_named("a");
    compile_fail.compile_fail = true;
    // Also two marks: "compile fail" is shown rather than the plain "compile" of no_run.
    compile_fail.no_run = true;
    TestDescriptor no_run = test_named("a");
    no_run.no_run = true;
    TestDescriptor padded = test_named("ab");
    padded.name.alignment = testrun::NameAlignment::PadRight;

    const std::pair<TestDescriptor, const char*> cases[] = {
        {test_named("a"), "test a ... "},
        {ignored_panicking, "test a ... "},
        {panicking, "test a - should panic ... "},
        {compile_fail, "test a - compile fail ... "},
        {no_run, "test a - compile ... "},
        {padded, "test ab    ... "},
        {test_named("unpadded"), "test unpadded ... "},
    };
    for (const auto& [desc, expected] : cases) {
        std::string text;
        // The 5 is the name width. "ab" with PadRight gets three spaces, and the fourth in the
        // expected text is the one that opens " ... ". "unpadded" has 8 characters and keeps the
        // default alignment, so it is neither filled nor cut.
        PrettyReportWriter writer(string_output(text), ConsoleStyle{false, false, 5}, std::nullopt);
        writer.test_start(desc);
        TR_CHECK_EQ(text, std::string(expected));
    }
}

// Each piece that is ready goes out in one write: the name line before a single-threaded test
// runs, and the rest of the line (all of it when multi-threaded) when the test has ended.
TR_TEST(report_pretty_name_line_goes_with_the_result_when_multi_threaded) {
    const TestDescriptor desc = test_named("t");
    std::string single;
    std::vector<std::string> single_writes;
    PrettyReportWriter one(string_output(single, &single_writes), ConsoleStyle{false, false, 0},
                           std::nullopt);
    one.test_start(desc);
    TR_CHECK_EQ(single, std::string("test t ... "));
    // The word and its line end must arrive as one write, which single_writes shows as "ok\n"
    // after the separate name line.
    one.test_result(desc, TestOutcome::ok(), std::nullopt, "", RunTally{});
    TR_CHECK_EQ(single, std::string("test t ... ok\n"));
    TR_CHECK_EQ(single_writes, (std::vector<std::string>{"test t ... ", "ok\n"}));

    std::string multi;
    std::vector<std::string> multi_writes;
    PrettyReportWriter many(string_output(multi, &multi_writes), ConsoleStyle{false, true, 0},
                            std::nullopt);
    // Nothing may be written yet: with several tests running, another test's result could land
    // between this name and its own result.
    many.test_start(desc);
    TR_CHECK_EQ(multi, std::string());
    many.test_result(desc, TestOutcome::ok(), std::nullopt, "", RunTally{});
    // "u" was never started on this writer, so its name can come just from the descriptor given
    // here.
    many.test_result(test_named("u"), TestOutcome::failed(), std::nullopt, "", RunTally{});
    TR_CHECK_EQ(multi, std::string("test t ... ok\ntest u ... FAILED\n"));
    TR_CHECK_EQ(multi_writes, (std::vector<std::string>{"test t ... ok\n", "test u ... FAILED\n"}));
}

TR_TEST(report_pretty_result_words_by_outcome) {
    TestDescriptor slow = test_named("t");
    slow.ignore_message = "slow";
    // The expected text below calls bench_summary on these same samples, so this test pins the
    // "bench: " prefix and the line end, not how the numbers are formatted.
    const testrun::BenchSamples samples{12.5, 12.4, 12.7, 125, 0};
    // Messages stay out of the result line: "why" leaves a bare FAILED, and "crashed: SIGILL"
    // shrinks to "(crashed)". An ignore message is the exception and follows the word after a
    // comma.
    const std::pair<std::string, std::string> cases[] = {
        {result_text(test_named("t"), TestOutcome::ok()), "ok\n"},
        {result_text(test_named("t"), TestOutcome::failed()), "FAILED\n"},
        {result_text(test_named("t"), TestOutcome::failed_with_message("why")), "FAILED\n"},
        {result_text(test_named("t"), TestOutcome::ignored()), "ignored\n"},
        {result_text(slow, TestOutcome::ignored()), "ignored, slow\n"},
        {result_text(test_named("t"), TestOutcome::time_limit_exceeded()),
         "FAILED (time limit exceeded)\n"},
        {result_text(test_named("t"), TestOutcome::crashed("crashed: SIGILL")),
         "FAILED (crashed)\n"},
        {result_text(test_named("t"), TestOutcome::benchmarked(samples)),
         "bench: " + testrun::bench_summary(samples) + "\n"},
    };
    for (const auto& [actual, expected] : cases) {
        TR_CHECK_EQ(actual, expected);
    }
}

TR_TEST(report_pretty_time_annotation_only_with_time_reporting) {
    const TestDescriptor desc = test_named("t");
    // A time without time options is not shown; the last check is the reverse, options without a
    // time. Both are needed for an annotation.
    TR_CHECK_EQ(result_text(desc, TestOutcome::ok(), 12300us), std::string("ok\n"));
    // 12300 us is 0.0123 s, which three decimals show as 0.012.
    TR_CHECK_EQ(result_text(desc, TestOutcome::ok(), 12300us, unit_limits_50_100()),
                std::string("ok <0.012s>\n"));
    TR_CHECK_EQ(result_text(desc, TestOutcome::failed(), 150ms, unit_limits_50_100()),
                std::string("FAILED <0.150s>\n"));
    TR_CHECK_EQ(result_text(desc, TestOutcome::ok(), std::nullopt, unit_limits_50_100()),
                std::string("ok\n"));
}

TR_TEST(report_pretty_colours_words_and_marks_times_on_a_terminal) {
    struct Case {
        TestOutcome outcome;
        testrun::Duration exec_time;
        const char* expected;
    };
    // The limits are inclusive: exactly 50 ms is already marked with colour 3 and exactly 100 ms
    // with colour 1, while 10 ms stays plain. The mark's colour starts before the space in front
    // of the time. One flush at the end of each line shows that its pieces go to the terminal
    // together.
    const Case cases[] = {
        {TestOutcome::ok(), 10ms, "[fg 2]ok[reset] <0.010s>\n[flush]"},
        {TestOutcome::ok(), 50ms, "[fg 2]ok[reset][fg 3] <0.050s>[reset]\n[flush]"},
        {TestOutcome::failed(), 100ms, "[fg 1]FAILED[reset][fg 1] <0.100s>[reset]\n[flush]"},
        {TestOutcome::ignored(), 0ms, "[fg 3]ignored[reset] <0.000s>\n[flush]"},
    };
    for (const Case& c : cases) {
        std::string text;
        PrettyReportWriter writer(testrun::ReportOutput(std::make_unique<FakeTerminal>(text)),
                                  ConsoleStyle{true, false, 0}, unit_limits_50_100());
        writer.test_result(test_named("t"), c.outcome, c.exec_time, "", RunTally{});
        TR_CHECK_EQ(text, std::string(c.expected));
    }
}

TR_TEST(report_pretty_colour_off_or_plain_output_writes_no_colour) {
    // A failure that took 150 ms, past the 100 ms limit, would have both its word and its time
    // coloured if colour were on.
    const auto outcome = TestOutcome::time_limit_exceeded();
    std::string terminal_text;
    PrettyReportWriter off(testrun::ReportOutput(std::make_unique<FakeTerminal>(terminal_text)),
                           ConsoleStyle{false, false, 0}, unit_limits_50_100());
    // The terminal is still flushed with colour off; just the colour calls are gone.
    off.test_result(test_named("t"), outcome, 150ms, "", RunTally{});
    TR_CHECK_EQ(terminal_text, std::string("FAILED (time limit exceeded) <0.150s>\n[flush]"));

    std::string plain_text;
    // Here the style asks for colour, but a StringSink is not a ColorTerminal, so there is nothing
    // to make the colour calls on. Its flush adds no text, hence no "[flush]" in the expected
    // line.
    PrettyReportWriter plain(string_output(plain_text), ConsoleStyle{true, false, 0},
                             unit_limits_50_100());
    plain.test_result(test_named("t"), outcome, 150ms, "", RunTally{});
    TR_CHECK_EQ(plain_text, std::string("FAILED (time limit exceeded) <0.150s>\n"));
}

TR_TEST(report_pretty_colour_is_written_even_when_the_terminal_cannot_switch) {
    std::string text;
    // With false, the terminal still records the colour calls but answers that they failed. The
    // word must come out regardless, and the reset is still called.
    testrun::ReportOutput output(std::make_unique<FakeTerminal>(text, false));
    output.write_coloured("ok", testrun::Colour::Green);
    TR_CHECK_EQ(text, std::string("[fg 2]ok[reset][flush]"));
}

TR_TEST(report_pretty_long_running_notice_uses_the_unpadded_name) {
    std::string text;
    TestDescriptor desc = test_named("slow");
    // Padding to the width of 10 would put six spaces after "slow"; the notice is a sentence, so
    // it must use the bare name.
    desc.name.alignment = testrun::NameAlignment::PadRight;
    PrettyReportWriter writer(string_output(text), ConsoleStyle{false, false, 10}, std::nullopt);
    writer.long_running(desc);
    TR_CHECK_EQ(text, std::string("test slow has been running for over 60 seconds\n"));
}

TR_TEST(report_pretty_summary_of_an_empty_run) {
    RunTally tally;
    // The summary rounds to two decimals, so 1234 ms reads 1.23s, unlike the three decimals of a
    // single test's time.
    tally.elapsed = 1234ms;
    TR_CHECK_EQ(run_end_text(tally),
                std::string("\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 "
                            "filtered out; finished in 1.23s\n\n"));
}

TR_TEST(report_pretty_successes_section_with_show_output) {
    RunTally tally;
    tally.display_output = true;
    tally.passed = 2;
    // "quiet" printed nothing, so it gets no output block but is still listed. The names are
    // sorted, which puts "loud" first although it was added second. The tally has no elapsed time,
    // so the summary ends without "finished in".
    tally.passed_tests = entries({{"quiet", ""}, {"loud", "hello\n"}});
    TR_CHECK_EQ(run_end_text(tally),
                std::string("\nsuccesses:\n\n---- loud stdout ----\nhello\n\n\nsuccesses:\n"
                            "    loud\n    quiet\n\ntest result: ok. 2 passed; 0 failed; 0 "
                            "ignored; 0 measured; 0 filtered out\n\n"));
    // The passed tests stay in the tally; the flag alone decides whether the sections are written.
    tally.display_output = false;
    TR_CHECK_EQ(run_end_text(tally),
                std::string("\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 "
                            "filtered out\n\n"));
}

TR_TEST(report_pretty_failures_sorted_by_bytes_with_lossy_output) {
    RunTally tally;
    // The count is set by hand and covers both lists: three failures and one over the time limit.
    // The summary prints it as it stands.
    tally.failed = 4;
    // Output blocks keep the order of this list and skip "a_z", which has no output. The name list
    // is sorted by byte value: B (0x42), a_z (0x61), b (0x62). The byte 0xff is not valid UTF-8
    // and comes out as U+FFFD, the bytes EF BF BD.
    tally.failures = entries({{"b", "note: did not panic"}, {"a_z", ""}, {"B", "bad \xff byte"}});
    // The writer ends each output with a line break of its own, so this text, which already has
    // one, is followed by an empty line, while "note: did not panic" above is not.
    tally.time_limit_failures = entries({{"slow", "took long\n"}});
    tally.elapsed = 10ms;
    TR_CHECK_EQ(run_end_text(tally),
                std::string("\nfailures:\n\n"
                            "---- b stdout ----\nnote: did not panic\n"
                            "---- B stdout ----\nbad \xEF\xBF\xBD byte\n"
                            "\nfailures:\n    B\n    a_z\n    b\n"
                            "\nfailures (time limit exceeded):\n\n"
                            "---- slow stdout ----\ntook long\n\n"
                            "\nfailures (time limit exceeded):\n    slow\n"
                            "\ntest result: FAILED. 0 passed; 4 failed; 0 ignored; 0 measured; "
                            "0 filtered out; finished in 0.01s\n\n"));
}

TR_TEST(report_pretty_only_time_limit_failures_skip_the_failures_section) {
    RunTally tally;
    tally.failed = 1;
    // failed is 1 but the failures list is empty, and it is the list that decides whether the
    // plain section appears. With no output either, the first heading is followed directly by the
    // list of names.
    tally.time_limit_failures = entries({{"slow", ""}});
    const std::string text = run_end_text(tally);
    TR_CHECK_EQ(text.find("\nfailures:\n"), std::string::npos, "{}", text);
    const std::string expected_start =
        "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n";
    // Just the start is compared, as the summary line follows. If the text is shorter, substr
    // returns what there is and the check fails with both texts shown.
    TR_CHECK_EQ(text.substr(0, expected_start.size()), expected_start);
}

TR_TEST(report_pretty_run_end_returns_whether_nothing_failed) {
    std::string text;
    PrettyReportWriter writer(string_output(text), ConsoleStyle{}, std::nullopt);
    RunTally tally;
    // The same writer is asked twice, so the answer must follow the tally it is handed. The lists
    // are empty both times: the failed count alone turns it to false.
    TR_CHECK(writer.run_end(tally));
    tally.failed = 1;
    TR_CHECK(!writer.run_end(tally));
}

TR_TEST(report_pretty_listing_with_counts) {
    std::string text;
    PrettyReportWriter writer(string_output(text), ConsoleStyle{}, std::nullopt);
    writer.list_start();
    writer.list_entry(test_named("a"), "test");
    writer.list_entry(test_named("b"), "benchmark");
    // The first two counts are tests and benchmarks, each with its own singular. The empty line
    // before them separates them from the entries.
    writer.list_end(1, 1, 0);
    TR_CHECK_EQ(text, std::string("a: test\nb: benchmark\n\n1 test, 1 benchmark\n"));

    std::string empty;
    PrettyReportWriter none(string_output(empty), ConsoleStyle{}, std::nullopt);
    none.list_start();
    // With nothing listed, the separating empty line is left out too.
    none.list_end(0, 0, 0);
    TR_CHECK_EQ(empty, std::string("0 tests, 0 benchmarks\n"));

    std::string many;
    PrettyReportWriter writer2(string_output(many), ConsoleStyle{}, std::nullopt);
    // No entry was written here, yet the empty line appears: it depends on the counts passed in,
    // not on earlier list_entry calls. The third count does not show in the text.
    writer2.list_end(2, 0, 2);
    TR_CHECK_EQ(many, std::string("\n2 tests, 0 benchmarks\n"));
}

TR_TEST(report_pretty_write_error_stops_and_keeps_what_was_written) {
    std::string text;
    // Nine bytes hold the line break and "running " with its space (1 + 8), so the sink fails just
    // before the 5. The part that fit stays and nothing is written after it.
    PrettyReportWriter writer(testrun::ReportOutput(std::make_unique<FullSink>(text, 9)),
                              ConsoleStyle{}, std::nullopt);
    const auto error = io_error_of([&] { writer.run_start(5, std::nullopt); });
    TR_CHECK(error.has_value());
    TR_CHECK_EQ(error->kind(), testrun::IoErrorKind::StorageFull);
    TR_CHECK_EQ(text, std::string("\nrunning "));
}

TR_TEST(report_colour_choice) {
    using testrun::ColorChoice;
    using testrun::report_colour_on;
    // Always and Never override both flags, so each is tried with flags that point the other way.
    // Auto needs both: the last two checks clear one flag at a time.
    TR_CHECK(report_colour_on(ColorChoice::Always, false, false));
    TR_CHECK(!report_colour_on(ColorChoice::Never, true, true));
    TR_CHECK(report_colour_on(ColorChoice::Auto, true, true));
    TR_CHECK(!report_colour_on(ColorChoice::Auto, false, true));
    TR_CHECK(!report_colour_on(ColorChoice::Auto, true, false));
}
