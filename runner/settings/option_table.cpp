/*
 * Holds the runner's options as one table that is built on the first request and then shared by
 * every caller. Descriptions that name environment variables or span several lines are assembled
 * at that moment from small helpers, and the rest are plain literals. Lookup by id is a direct
 * index into the table, so the rows and the OptionId enumerators must stay in the same order.
 */
#include "runner/settings/option_table.hpp"

#include <vector>

#include <fmt/format.h>

#include "runner/settings/env_variables.hpp"

namespace testrun {
namespace {

// Continuation lines of a description carry this indentation; the help layout drops it.
constexpr std::string_view kIndent = "\n            ";

// Joins the parts with kIndent between them, so neither the first line nor the end of the text
// gets a separator. An empty part leaves a line holding only the indentation: {"a", "", "b"}
// becomes "a", a blank line, then "b", which is how the descriptions separate their paragraphs.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string text;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) {
            text += kIndent;
        }
        text += part;
        first = false;
    }
    return text;
}

// The three variable names are split over two lines, with the sentence running on into
// time_variables_second_line, so the two must be used together and in that order.
std::string time_variables_first_line() {
    return fmt::format("`{}`, `{}` and", kTimeUnitVar, kTimeIntegrationVar);
}

std::string time_variables_second_line() {
    return fmt::format("`{}` environment variables.", kTimeDocVar);
}

std::string report_time_description() {
    // These strings need names because the list passed to lines holds only views. They have to
    // outlive that call, which copies the characters into the text it returns.
    const std::string first = time_variables_first_line();
    const std::string second = time_variables_second_line();
    return lines({"Show execution time of each test.", "",
                  "Threshold values for colorized output can be configured via", first, second, "",
                  "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
                  "Durations must be specified in milliseconds, e.g. `500,2000` means that the "
                  "warn time",
                  "is 0.5 seconds, and the critical time is 2 seconds.", "",
                  "Not available for --format=terse"});
}

// Shares the variable lines with report_time_description, as both options use the same thresholds.
// The difference lies in what the critical time means: here it is a limit, not just a colour
// change.
std::string ensure_time_description() {
    const std::string first = time_variables_first_line();
    const std::string second = time_variables_second_line();
    return lines({"Treat excess of the test execution time limit as error.", "",
                  "Threshold values for this option can be configured via", first, second, "",
                  "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
                  "", "`CRITICAL_TIME` here means the limit that should not be exceeded by test.",
                  "    "});
}

std::string test_timeout_description() {
    // The formatted last part is a temporary, but it lives until the end of this full expression,
    // so its view is still valid while lines copies it.
    return lines({"Fail a test that is still running after SECONDS",
                  "(such as 30 or 2.5), and end the run there.",
                  "Default: no limit; also set by the",
                  fmt::format("`{}` environment variable.", kTestTimeoutVar)});
}

// Each row follows the field order of OptionSpec: id, letter, long name, kind, hint, description
// and, where given, hidden. Names and hints are views and must refer to storage that outlives the
// table, as string literals do; only the description owns its text and may be built at run time.
std::vector<OptionSpec> build_table() {
    using enum OptionId;
    using enum OptionKind;
    const std::string unstable_first_line =
        fmt::format("Enable the flags reserved for the {}:", kUnstableChannel);
    // A new option needs its row at the same position as its enumerator in OptionId. A row out of
    // place would make option_spec return the wrong option without any error. A letter of 0 means
    // no short form, and an empty long name, as for Unstable, means the letter is the only name.
    return {
        {IncludeIgnored, 0, "include-ignored", Flag, "", "Run ignored and not ignored tests"},
        {Ignored, 0, "ignored", Flag, "", "Run only ignored tests"},
        {ForceRunInProcess, 0, "force-run-in-process", Flag, "",
         "Forces tests to run in-process when the program is built to abort on a failure"},
        {ExcludeShouldPanic, 0, "exclude-should-panic", Flag, "",
         "Excludes tests that are expected to fail"},
        {Test, 0, "test", Flag, "", "Run tests and not benchmarks"},
        {Bench, 0, "bench", Flag, "", "Run benchmarks instead of tests"},
        {List, 0, "list", Flag, "", "List all tests and benchmarks"},
        {FailFast, 0, "fail-fast", Flag, "", "Don't start new tests after the first failure"},
        {Help, 'h', "help", Flag, "", "Display this message"},
        {Logfile, 0, "logfile", Value, "PATH", "Write logs to the specified file (deprecated)"},
        {NoCapture, 0, "no-capture", Flag, "",
         "don't capture stdout/stderr of each task, allow printing directly"},
        {TestThreads, 0, "test-threads", Value, "n_threads",
         "Number of threads used for running tests in parallel"},
        {Skip, 0, "skip", RepeatableValue, "FILTER",
         "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
        {Quiet, 'q', "quiet", Flag, "",
         "Display one character per test instead of one line. Alias to --format=terse"},
        {Exact, 0, "exact", Flag, "", "Exactly match filters rather than by substring"},
        {Color, 0, "color", Value, "auto|always|never",
         lines({"Configure coloring of output:",
                "auto   = colorize if stdout is a tty and tests are run on serially (default);",
                "always = always colorize output;", "never  = never colorize output;"})},
        {Format, 0, "format", Value, "pretty|terse|json|junit",
         lines({"Configure formatting of output:", "pretty = Print verbose output;",
                "terse  = Display one character per test;", "json   = Output a json document;",
                "junit  = Output a JUnit document"})},
        {ShowOutput, 0, "show-output", Flag, "", "Show captured stdout of successful tests"},
        {Unstable, 'Z', "", Value, "unstable-options",
         lines({unstable_first_line, "unstable-options = Allow use of experimental features"})},
        {ReportTime, 0, "report-time", Flag, "", report_time_description()},
        {EnsureTime, 0, "ensure-time", Flag, "", ensure_time_description()},
        {Shuffle, 0, "shuffle", Flag, "", "Run tests in random order"},
        {ShuffleSeed, 0, "shuffle-seed", Value, "SEED",
         "Run tests in random order; seed the random number generator with SEED"},
        {TestTimeout, 0, "test-timeout", Value, "SECONDS", test_timeout_description()},
        {NoCaptureDeprecated, 0, "nocapture", Flag, "", "Deprecated, use `--no-capture`", true},
    };
}

}  // namespace

// Unstable has no long name, so it yields "Z"; Help has both and yields "help". The dashes are
// left for the caller to add.
std::string OptionSpec::display_name() const {
    return long_name.empty() ? std::string(1, letter) : std::string(long_name);
}

std::span<const OptionSpec> option_table() {
    // A function-local static is initialised once, even when several threads arrive together. The
    // vector is const and never resized afterwards, so spans and references into it stay valid
    // until static destruction at exit.
    static const std::vector<OptionSpec> table = build_table();
    return table;
}

const OptionSpec& option_spec(OptionId id) {
    // The enumerator's value is the row number: IncludeIgnored is 0 and reads the first row,
    // Ignored is 1 and reads the second. The id must be one of the declared enumerators, as the
    // index is not checked.
    return option_table()[static_cast<std::size_t>(id)];
}

}  // namespace testrun
