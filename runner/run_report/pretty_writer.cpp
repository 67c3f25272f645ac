/*
 * Turns run and listing events into console text as they arrive, passing each to one
 * ConsolePrinter. A test's line is built by two events: single-threaded, test_start writes the
 * name and test_result completes the line; multi-threaded, test_result writes both. Captured
 * output is not shown with the result: run_end takes it from the tally's lists, so these must be
 * filled by then. The style and the optional timing are set at construction and steer every later
 * line.
 */
#include "runner/run_report/pretty_writer.hpp"
#include "runner/run_report/run_tally.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace testrun {

namespace {

// "1 test", "0 benchmarks"
std::string count_of(std::size_t count, std::string_view word) {
    // Only exactly 1 is singular, and the plural just adds "s", so `word` must be one that forms
    // its plural that way.
    return count == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", count, word);
}

}  // namespace

PrettyReportWriter::PrettyReportWriter(ReportOutput output, ConsoleStyle style,
                                       std::optional<TestTimeOptions> timing)
    : printer_(std::move(output), style), timing_(std::move(timing)) {}

void PrettyReportWriter::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
    printer_.list_entry(desc, kind_word);
}

void PrettyReportWriter::list_end(std::size_t tests, std::size_t benchmarks, std::size_t) {
    // The blank line sets the totals apart from the entries above; an empty listing prints just "0
    // tests, 0 benchmarks".
    if (tests != 0 || benchmarks != 0) {
        printer_.text("\n");
    }
    printer_.text(
        fmt::format("{}, {}\n", count_of(tests, "test"), count_of(benchmarks, "benchmark")));
}

void PrettyReportWriter::run_start(std::uint64_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) {
    printer_.run_header(test_count, shuffle_seed);
}

// Single-threaded, the name goes out before the test runs, so a hanging test stays visible.
void PrettyReportWriter::test_start(const TestDescriptor& desc) {
    // With several threads, other tests' lines could come between a name and its result, so the
    // name waits for test_result.
    if (!printer_.style().multi_threaded) {
        printer_.name_line(desc);
    }
}

void PrettyReportWriter::long_running(const TestDescriptor& desc) {
    printer_.long_running_notice(desc);
}

// The rest of the line goes out in one write, still flushed at once for whoever watches.
void PrettyReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                     std::optional<Duration> exec_time, std::string_view,
                                     const RunTally&) {
    printer_.in_one_write([&] {
        // A late result comes after the test's line had ended.
        if (printer_.style().multi_threaded || outcome.late) {
            printer_.name_line(desc);
        }
        result_word(desc, outcome);
        // Both are needed: time_annotation dereferences `timing_` unchecked, and a result may come
        // without a time.
        if (timing_ && exec_time) {
            time_annotation(desc, *exec_time);
        }
        printer_.text("\n");
    });
}

bool PrettyReportWriter::run_end(const RunTally& tally) {
    if (tally.display_output) {
        printer_.results_section("successes", tally.passed_tests);
    }
    // Time-limit failures have a list of their own, and each heading is left out when its list is
    // empty.
    if (tally.failed != 0) {
        if (!tally.failures.empty()) {
            printer_.results_section("failures", tally.failures);
        }
        if (!tally.time_limit_failures.empty()) {
            printer_.results_section("failures (time limit exceeded)", tally.time_limit_failures);
        }
    }
    printer_.summary(tally);
    // Can be false with no failure section printed: `run_ending` fails the run even when `failed`
    // is 0.
    return tally.succeeded();
}

void PrettyReportWriter::result_word(const TestDescriptor& desc, const TestOutcome& outcome) {
    using Kind = TestOutcome::Kind;
    // There is no default case: a Kind added without one here would leave the test's line without
    // a result word.
    switch (outcome.kind) {
        case Kind::Ok:
            printer_.word("ok", Colour::Green);
            break;
        case Kind::Failed:
        case Kind::FailedWithMessage:
            printer_.word("FAILED", Colour::Red);
            break;
        case Kind::Ignored:
            // The message may come from the test's mark or from the reason of a run-time skip;
            // both read the same here.
            if (desc.ignore_message) {
                printer_.word("ignored, " + *desc.ignore_message, Colour::Yellow);
            } else {
                printer_.word("ignored", Colour::Yellow);
            }
            break;
        case Kind::TimeLimitExceeded:
            printer_.word("FAILED (time limit exceeded)", Colour::Red);
            break;
        case Kind::Crashed:
            printer_.word("FAILED (crashed)", Colour::Red);
            break;
        case Kind::EndedProcess:
            printer_.word("FAILED (ended the process)", Colour::Red);
            break;
        case Kind::TimedOut:
            printer_.word("FAILED (timed out)", Colour::Red);
            break;
        case Kind::Interrupted:
            printer_.word("FAILED (interrupted)", Colour::Red);
            break;
        case Kind::Benchmarked:
            printer_.bench_result(outcome.bench);
            break;
    }
}

// Red from the critical time on, yellow from the warn time on; plain below, or without colour.
void PrettyReportWriter::time_annotation(const TestDescriptor& desc, Duration exec_time) {
    const std::string annotation = " <" + format_exec_time(exec_time) + ">";
    // Critical is asked first, so a time that reaches both limits turns red, not yellow. Without
    // colour neither limit is consulted.
    if (printer_.style().colour && timing_->is_critical(desc, exec_time)) {
        printer_.word(annotation, Colour::Red);
    } else if (printer_.style().colour && timing_->is_warn(desc, exec_time)) {
        printer_.word(annotation, Colour::Yellow);
    } else {
        printer_.text(annotation);
    }
}

}  // namespace testrun
