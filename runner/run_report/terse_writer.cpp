/*
 * Prints test results as single marks and keeps the counters that place the progress counts
 * between them. run_start must come first, since it sets the total that the counts show.
 * test_result then sends each outcome to short_result, failure_line or the benchmark printing; the
 * first two share done_ and column_, and progress_mark ends a line and resets the column. run_end
 * prints the closing sections from the tally, not from these counters.
 */
#include "runner/run_report/terse_writer.hpp"
#include "runner/run_report/run_tally.hpp"

#include <utility>

#include <fmt/format.h>

namespace testrun {

namespace {

// A full line holds this many result characters before its progress mark.
constexpr std::uint64_t kMarksPerLine = 87;

}  // namespace

TerseReportWriter::TerseReportWriter(ReportOutput output, ConsoleStyle style)
    : printer_(std::move(output), style) {}

void TerseReportWriter::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
    printer_.list_entry(desc, kind_word);
}

void TerseReportWriter::run_start(std::uint64_t test_count,
                                  std::optional<std::uint64_t> shuffle_seed) {
    total_ = test_count;
    printer_.run_header(test_count, shuffle_seed);
}

// Only padded (benchmark) names get a line of their own, so their summaries line up.
void TerseReportWriter::test_start(const TestDescriptor& desc) {
    // With several threads, other results could come between a name and its result, so the name
    // waits for the result.
    if (!printer_.style().multi_threaded && desc.name.alignment == NameAlignment::PadRight) {
        printer_.name_line(desc);
    }
}

void TerseReportWriter::long_running(const TestDescriptor& desc) {
    printer_.long_running_notice(desc);
}

// Whatever a result prints goes out in one write.
void TerseReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                    std::optional<Duration>, std::string_view, const RunTally&) {
    printer_.in_one_write([&] { result(desc, outcome); });
}

void TerseReportWriter::result(const TestDescriptor& desc, const TestOutcome& outcome) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Ok:
            short_result(".", Colour::Green);
            break;
        case Kind::Ignored:
            short_result("i", Colour::Yellow);
            break;
        // These kinds all print the same FAILED line; the short form does not tell a crash from a
        // timeout.
        case Kind::Failed:
        case Kind::FailedWithMessage:
        case Kind::TimeLimitExceeded:
        case Kind::Crashed:
        case Kind::EndedProcess:
        case Kind::TimedOut:
        case Kind::Interrupted:
            // A late result is the test's second: it does not count as one more done.
            failure_line(desc, !outcome.late);
            break;
        case Kind::Benchmarked:
            // test_start printed no name in this mode, so it goes out here, in the same write as
            // the figures.
            if (printer_.style().multi_threaded) {
                printer_.name_line(desc);
            }
            printer_.bench_result(outcome.bench);
            printer_.text("\n");
            break;
    }
}

bool TerseReportWriter::run_end(const RunTally& tally) {
    if (tally.display_output) {
        printer_.results_section("successes", tally.passed_tests);
    }
    if (tally.failed != 0) {
        printer_.results_section("failures", tally.failures);
    }
    printer_.summary(tally);
    // A run of one ignored test would otherwise show only its mark, so the reason is printed too,
    // if the test has one.
    if (total_ == 1 && tally.ignored_tests.size() == 1) {
        const TestDescriptor& only = tally.ignored_tests.front().first;
        if (only.ignore_message) {
            printer_.text(fmt::format("test: {}, ignore_message: {}\n\n", only.name.text,
                                      *only.ignore_message));
        }
    }
    return tally.succeeded();
}

void TerseReportWriter::short_result(std::string_view mark, Colour colour) {
    printer_.word(mark, colour);
    ++done_;
    ++column_;
    // With 87 marks per line, the 87th gives 87 % 88 == 87 and ends the line; in a run of 200
    // passing tests the first count reads 87/200.
    if (column_ % (kMarksPerLine + 1) == kMarksPerLine) {
        progress_mark();
    }
}

void TerseReportWriter::failure_line(const TestDescriptor& desc, bool counts) {
    // Closes a line of marks before done_ grows, so the count leaves this failure out: after 5
    // passes of 10 it shows 5/10, then done_ becomes 6. At column 0 there is no open line to
    // close.
    if (column_ != 0) {
        progress_mark();
    }
    if (counts) {
        ++done_;
    }
    printer_.text(desc.name.text + " --- ");
    printer_.word("FAILED", Colour::Red);
    printer_.text("\n");
}

void TerseReportWriter::progress_mark() {
    printer_.text(fmt::format(" {}/{}\n", done_, total_));
    column_ = 0;
}

}  // namespace testrun
