// The help text: the whole text for the runner's options, and the layout rules on a small table.

#include <string>
#include <vector>

#include "runner/settings/help.hpp"
#include "testrun/bencher.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"
#include "testrun/testrun.hpp"

namespace {

// What `build/bin/runner_tests --help` prints. Rows wrap at 54 characters from column 24.
constexpr const char* kGoldenHelp = R"(
Usage: build/bin/runner_tests [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Forces tests to run in-process when the program is
                        built to abort on a failure
        --exclude-should-panic 
                        Excludes tests that are expected to fail
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable the flags reserved for the unstable channel:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colorized output can be
                        configured via
                        `TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and
                        `TESTRUN_TIME_DOC` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and
                        `TESTRUN_TIME_DOC` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED
        --test-timeout SECONDS
                        Fail a test that is still running after SECONDS
                        (such as 30 or 2.5), and end the run there.
                        Default: no limit; also set by the
                        `TESTRUN_TEST_TIMEOUT` environment variable.


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `TR_TEST(name)` - Registers the function body that follows as a test to be
        run. The function takes no arguments.
    `TR_BENCH(name, bencher)` - Registers the function body that follows as a
        benchmark to be run. The function takes one argument, the benchmark
        driver (`testrun::Bencher& bencher`).
    `testrun::should_panic()` - Given to TR_TEST after the name, as in
        `TR_TEST(name, testrun::should_panic())`: the test passes only if it
        fails (a failed check, TR_FAIL or an exception). With
        `testrun::should_panic("text")` the failure message must also contain
        the text.
    `testrun::ignore()` - Given to TR_TEST after the name: the test is skipped
        in normal runs; --ignored or --include-ignored runs it.
        `testrun::ignore("message")` adds the reason the report shows.
)";

std::vector<testrun::OptionSpec> layout_table() {
    using enum testrun::OptionId;
    using enum testrun::OptionKind;
    const std::string long_word(60, 'w');
    return {
        {Test, 0, "short", Flag, "", "One line"},
        {Help, 'h', "help", Flag, "", "  Trimmed at both ends  \n"},
        {List, 0, "thirteen-char", Flag, "", "Start of 24: moves down"},
        {Logfile, 0, "twelve-chars", Flag, "", "Start of 23: stays"},
        {TestThreads, 0, "threads", Value, "n_threads", "Moves down too"},
        {Unstable, 'Z', "", Value, "VALUE", "First\n\n            \n            Second line"},
        {Skip, 0, "long-word", Flag, "", "a " + long_word + " b"},
        {NoCaptureDeprecated, 0, "hidden", Flag, "", "Never shown", true},
    };
}

}  // namespace

TR_TEST(help_golden_text_for_the_runner_options) {
    // The raw string starts with a line break so the text reads from its first column.
    TR_CHECK_EQ(testrun::help_text("build/bin/runner_tests"), std::string(kGoldenHelp + 1));
}

TR_TEST(help_layout_pads_moves_down_wraps_and_hides) {
    const std::string rows = testrun::render_help("...", layout_table());
    const std::string pad(24, ' ');
    const std::string expected =
        "Usage: ... [OPTIONS] [FILTERS...]\n\nOptions:\n"
        "        --short         One line\n"
        "    -h, --help          Trimmed at both ends\n"
        "        --thirteen-char \n" +
        pad + "Start of 24: moves down\n" + "        --twelve-chars  Start of 23: stays\n" +
        "        --threads n_threads\n" + pad + "Moves down too\n" +
        "    -Z VALUE            First\n" + pad + "Second line\n" + "        --long-word     a\n" +
        pad + std::string(60, 'w') + "\n" + pad + "b\n" + "\n\n";
    TR_CHECK(rows.starts_with(expected), "help text:\n{}", rows);
}

TR_TEST(help_rows_are_packed_greedily_up_to_the_width) {
    struct Case {
        const char* description;
        std::size_t width;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"", 10, {}},
        {" \n\t ", 10, {}},
        {"aaaa bbbbb", 10, {"aaaa bbbbb"}},
        {"aaaa bbbbbb", 10, {"aaaa", "bbbbbb"}},
        {"a\tb   c", 10, {"a b c"}},
        {"aa bb cc dd", 5, {"aa bb", "cc dd"}},
        {"longerthanten x", 10, {"longerthanten", "x"}},
        {"one\n\n  two\r\n", 10, {"one", "two"}},
    };
    for (const Case& c : cases) {
        const auto rows = testrun::wrap_description(c.description, c.width);
        TR_CHECK_EQ(rows, c.rows, "description {}", testrun::quoted_text(c.description));
    }
}
