// The JSON event stream: escaping, number forms and every record's members in order.

#include <string>
#include <vector>

#include "runner/run_report/decimal.hpp"
#include "runner/run_report/json_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

using namespace report_doubles;
using testrun::JsonReportWriter;
using testrun::RunTally;
using testrun::TestOutcome;

namespace {

// Drives the JSON report writer's record methods directly and compares the exact text that reaches
// a string sink, so member order, spacing and the closing newline count. Single results go through
// result_record, which builds a new writer and tally per call, so its cases share no state. The
// run, listing and write-error tests instead keep one writer over several calls. String escaping
// and number forms are checked on their own functions first, without a writer.
std::string result_record(const testrun::TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<testrun::Duration> exec_time = std::nullopt,
                          std::string_view output = "", bool display_output = false) {
    // Declared before the writer because the sink inside the writer holds a reference to this
    // string, which therefore has to outlive it.
    std::string text;
    JsonReportWriter writer(string_output(text));
    RunTally tally;
    // Matters for a passing test: its output becomes a stdout member only when this is true. A
    // failed test's output is written even when it is false.
    tally.display_output = display_output;
    writer.test_result(desc, outcome, exec_time, output, tally);
    return text;
}

}  // namespace

TR_TEST(report_json_string_escaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f", R"("\u007f")"},
        {" ~\xC3\xA9\xE2\x82\xAC", "\" ~\xC3\xA9\xE2\x82\xAC\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& [input, expected] : cases) {
        TR_CHECK_EQ(testrun::json_string(input), expected);
    }
}

TR_TEST(report_json_floats_are_shortest_and_never_exponent) {
    using testrun::seconds_of;
    using testrun::shortest_decimal;
    // The values sit where common formatting goes wrong: 0.000001 and 1e22 tend to switch to an
    // exponent, 0.1 + 0.2 needs 17 significant digits to read back as the same double, and 2 must
    // not gain a ".0".
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {2, "2"},
        {1.5, "1.5"},
        {0.000001, "0.000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e22, "10000000000000000000000"},
        {1234.5, "1234.5"},
    };
    for (const auto& [value, expected] : cases) {
        TR_CHECK_EQ(shortest_decimal(value), std::string(expected));
    }
    TR_CHECK_EQ(shortest_decimal(seconds_of(1us)), std::string("0.000001"));
    TR_CHECK_EQ(shortest_decimal(seconds_of(2s)), std::string("2"));
    TR_CHECK_EQ(shortest_decimal(seconds_of(1500ms)), std::string("1.5"));
    // The single nanosecond has to survive the conversion to a double count of seconds.
    TR_CHECK_EQ(shortest_decimal(seconds_of(3s + 1ns)), std::string("3.000000001"));
}

TR_TEST(report_json_test_result_members_in_order) {
    testrun::TestDescriptor lazy = test_named("lazy");
    // Only the message is set, not the ignore flag: the "ignored" event comes from the outcome
    // passed in, and the message is added to it.
    lazy.ignore_message = "slow \"net\"";
    // Optional members keep one order: exec_time, stdout, then message or reason. A time limit and
    // a crash both report the event "failed" and differ only in that last member. The expected
    // texts leave out the newline, which the loop adds.
    const std::pair<std::string, std::string> cases[] = {
        {result_record(test_named("t"), TestOutcome::ok()),
         R"({ "type": "test", "name": "t", "event": "ok" })"},
        {result_record(test_named("t"), TestOutcome::ok(), 1500ms, "out"),
         R"({ "type": "test", "name": "t", "event": "ok", "exec_time": 1.5 })"},
        {result_record(test_named("t"), TestOutcome::ok(), std::nullopt, "out", true),
         R"({ "type": "test", "name": "t", "event": "ok", "stdout": "out" })"},
        {result_record(test_named("t"), TestOutcome::failed(), std::nullopt, "a\tb"),
         R"({ "type": "test", "name": "t", "event": "failed", "stdout": "a\tb" })"},
        {result_record(test_named("t"), TestOutcome::failed_with_message("no panic"), std::nullopt,
                       "x"),
         R"({ "type": "test", "name": "t", "event": "failed", "stdout": "x", "message": "no panic" })"},
        {result_record(test_named("t"), TestOutcome::time_limit_exceeded(), 2s, "x"),
         R"({ "type": "test", "name": "t", "event": "failed", "exec_time": 2, "stdout": "x", "reason": "time limit exceeded" })"},
        {result_record(test_named("t"), TestOutcome::crashed("crashed: SIGBUS"), std::nullopt, "x"),
         R"({ "type": "test", "name": "t", "event": "failed", "stdout": "x", "message": "crashed: SIGBUS" })"},
        {result_record(test_named("t"), TestOutcome::ignored()),
         R"({ "type": "test", "name": "t", "event": "ignored" })"},
        {result_record(lazy, TestOutcome::ignored()),
         R"({ "type": "test", "name": "lazy", "event": "ignored", "message": "slow \"net\"" })"},
        {result_record(test_named("a\\b"), TestOutcome::ok()),
         R"({ "type": "test", "name": "a\\b", "event": "ok" })"},
    };
    for (const auto& [actual, expected] : cases) {
        TR_CHECK_EQ(actual, expected + "\n");
    }
}

TR_TEST(report_json_bench_record) {
    // The deviation is the third value minus the second, 1500.25 - 1000 = 500.25, and the last
    // value is the rate.
    const testrun::BenchSamples with_rate{1234.5, 1000, 1500.25, 10000, 64};
    TR_CHECK_EQ(
        result_record(test_named("b"), TestOutcome::benchmarked(with_rate)),
        std::string(
            R"({ "type": "bench", "name": "b", "median": 1234.5, "deviation": 500.25, "mib_per_second": 64 })"
            "\n"));
    // A rate of 0 leaves mib_per_second out instead of writing a zero; the deviation is 3 - 1 = 2.
    const testrun::BenchSamples no_rate{2, 1, 3, 6, 0};
    TR_CHECK_EQ(result_record(test_named("b"), TestOutcome::benchmarked(no_rate)),
                std::string(R"({ "type": "bench", "name": "b", "median": 2, "deviation": 2 })"
                            "\n"));
}

TR_TEST(report_json_run_records) {
    std::string text;
    // Kept beside the joined text because that text alone could not show a record split over two
    // writes.
    std::vector<std::string> writes;
    JsonReportWriter writer(string_output(text, &writes));
    writer.run_start(2, std::nullopt);
    writer.run_start(2, 7);
    writer.test_start(test_named("t"));
    // Gives the event "timeout", which is only a notice; a test that exceeds its limit is reported
    // as "failed" by test_result.
    writer.long_running(test_named("t"));
    RunTally tally;
    tally.passed = 1;
    tally.failed = 2;
    tally.ignored = 3;
    tally.measured = 4;
    tally.filtered_out = 5;
    // The result is false because failed is 2. The same tally with failed set to 0 then gives
    // true, although ignored and filtered tests remain. This first record has no exec_time because
    // elapsed is not set yet.
    TR_CHECK(!writer.run_end(tally));
    tally.failed = 0;
    tally.elapsed = 250ms;
    TR_CHECK(writer.run_end(tally));
    const std::vector<std::string> expected = {
        R"({ "type": "suite", "event": "started", "test_count": 2 })"
        "\n",
        R"({ "type": "suite", "event": "started", "test_count": 2, "shuffle_seed": 7 })"
        "\n",
        R"({ "type": "test", "event": "started", "name": "t" })"
        "\n",
        R"({ "type": "test", "event": "timeout", "name": "t" })"
        "\n",
        R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 3, "measured": 4, "filtered_out": 5 })"
        "\n",
        R"({ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 3, "measured": 4, "filtered_out": 5, "exec_time": 0.25 })"
        "\n",
    };
    // Each record is exactly one write.
    TR_CHECK_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        TR_CHECK_EQ(writes[i], expected[i]);
    }
}

TR_TEST(report_json_listing_records) {
    std::string text;
    JsonReportWriter writer(string_output(text));
    testrun::TestDescriptor plain = test_named("t");
    plain.source_path = "tests\\t.cpp";
    plain.start_line = 3;
    plain.start_col = 9;
    plain.end_line = 3;
    plain.end_col = 10;
    testrun::TestDescriptor lazy = test_named("b");
    // The listing takes its ignore member from this flag, unlike a result record. The source
    // position stays unset, so it is written as an empty path and zeros rather than left out.
    lazy.ignore = true;
    lazy.ignore_message = "later";
    writer.list_start();
    writer.list_entry(plain, "test");
    writer.list_entry(lazy, "benchmark");
    // The arguments are tests, benchmarks and ignored; the record's total is the sum of the first
    // two, 1 + 1 = 2.
    writer.list_end(1, 1, 1);
    TR_CHECK_EQ(
        text,
        std::string(
            R"({ "type": "suite", "event": "discovery" })"
            "\n"
            R"({ "type": "test", "event": "discovered", "name": "t", "ignore": false, "ignore_message": "", "source_path": "tests\\t.cpp", "start_line": 3, "start_col": 9, "end_line": 3, "end_col": 10 })"
            "\n"
            R"({ "type": "benchmark", "event": "discovered", "name": "b", "ignore": true, "ignore_message": "later", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"
            "\n"
            R"({ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 1, "total": 2, "ignored": 1 })"
            "\n"));
}

TR_TEST(report_json_write_error_keeps_earlier_records) {
    std::string text;
    // The first record takes 57 bytes with its newline, so a capacity of 60 leaves 3 for the next
    // one, whose write then throws. Those 3 bytes stay in the text, which is why the comparison
    // below stops at 57.
    JsonReportWriter writer(testrun::ReportOutput(std::make_unique<FullSink>(text, 60)));
    writer.run_start(1, std::nullopt);
    TR_CHECK(io_error_of([&] { writer.test_start(test_named("t")); }));
    TR_CHECK_EQ(text.substr(0, 57),
                std::string(R"({ "type": "suite", "event": "started", "test_count": 1 })"
                            "\n"));
}
