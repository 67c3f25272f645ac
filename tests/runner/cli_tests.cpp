// The command line: scanning, help, the derivation of every setting with its refusals and gates,
// the variables it reads, and the number rules.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "runner/settings/command_line.hpp"
#include "runner/settings/number_rules.hpp"
#include "runner/settings/option_table.hpp"
#include "runner/settings/test_timeout.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/cli_fake_env.hpp"

using cli_fake_env::FakeEnv;
using testrun::RunSettings;

namespace {

using Args = std::vector<std::string>;

// Present with any valid value: lets -Z unstable-options through.
const FakeEnv kUnstable{{"TESTRUN_UNSTABLE", ""}};

// Serves both as the expected form of a list and as the label of a failed row. {"a", ""} gives
// ["a",""], where the quotes keep an empty argument visible.
std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& text : texts) {
        // The opening bracket alone is one character, so a comma goes in from the second text on.
        out += (out.size() > 1 ? "," : "") + testrun::quoted_text(text);
    }
    return out + "]";
}

// The fields that differ from an empty command line's settings, in field order; "" for none.
std::string differences(const RunSettings& s) {
    std::vector<std::string> parts;
    // The text is built before add_if is called, even when set is false. That is why the optional
    // fields below have a fallback such as value_or(0), which is then dropped.
    const auto add_if = [&](bool set, std::string text) {
        if (set) {
            parts.push_back(std::move(text));
        }
    };
    add_if(s.list, "list");
    add_if(!s.filters.empty(), "filters=" + quoted_list(s.filters));
    add_if(s.exact, "exact");
    add_if(!s.skip.empty(), "skip=" + quoted_list(s.skip));
    // For ignored modes, colours and formats only the non-default choices have a text, so --color
    // auto reads like an empty command line.
    add_if(s.ignored_mode == testrun::IgnoredMode::Include, "ignored=include");
    add_if(s.ignored_mode == testrun::IgnoredMode::Only, "ignored=only");
    add_if(s.exclude_should_panic, "exclude_should_panic");
    add_if(!s.tests_enabled, "tests_enabled=false");
    add_if(s.bench, "bench");
    add_if(s.force_run_in_process, "force_run_in_process");
    add_if(s.fail_fast, "fail_fast");
    add_if(s.logfile.has_value(), "logfile=" + (s.logfile ? s.logfile->string() : ""));
    add_if(s.no_capture, "no_capture");
    add_if(s.test_threads.has_value(), fmt::format("test_threads={}", s.test_threads.value_or(0)));
    add_if(s.color == testrun::ColorChoice::Always, "color=always");
    add_if(s.color == testrun::ColorChoice::Never, "color=never");
    add_if(s.format == testrun::ReportFormat::Terse, "format=terse");
    add_if(s.format == testrun::ReportFormat::Json, "format=json");
    add_if(s.format == testrun::ReportFormat::Junit, "format=junit");
    add_if(s.show_output, "show_output");
    add_if(s.shuffle, "shuffle");
    add_if(s.shuffle_seed.has_value(), fmt::format("shuffle_seed={}", s.shuffle_seed.value_or(0)));
    // The test for presence stands first, as reading error_on_excess from an empty optional would
    // be undefined. The thresholds are not shown, so a test that cares about them has to look at
    // timing itself.
    add_if(s.timing && !s.timing->error_on_excess, "timing=report");
    add_if(s.timing && s.timing->error_on_excess, "timing=ensure");
    add_if(s.test_timeout.has_value(),
           "test_timeout=" + (s.test_timeout ? testrun::timeout_text(*s.test_timeout) : ""));
    add_if(s.capture_limit.has_value(),
           fmt::format("capture_limit={}", s.capture_limit.value_or(0)));
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : " ") + part;
    }
    return joined;
}

// "help", "error: {message}" or "settings: {differences}".
std::string outcome_text(const testrun::ParseOutcome& outcome) {
    if (std::holds_alternative<testrun::HelpRequested>(outcome)) {
        return "help";
    }
    if (const auto* error = std::get_if<testrun::CommandLineError>(&outcome)) {
        return "error: " + error->message;
    }
    // With help and error ruled out the settings must be held; std::get would throw
    // std::bad_variant_access otherwise.
    return "settings: " + differences(std::get<RunSettings>(outcome));
}

// Adds the program name in front, so rows leave it out. env is a copy because lookup() records
// names in it; the lookup points into that copy, which lives until the parse is over. Warnings are
// thrown away.
std::string parse_text(const Args& args, FakeEnv env = {}) {
    Args full = {"prog"};
    full.insert(full.end(), args.begin(), args.end());
    return outcome_text(testrun::parse_command_line(full, env.lookup(), [](std::string_view) {}));
}

// One command line without its program name, the variables it sees, and the whole text that
// outcome_text must give.
struct Row {
    Args args;
    FakeEnv env;
    std::string expected;
};

void check_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // A fatal check, so the first bad row ends the test; the label gives the row's arguments
        // but not its environment.
        TR_CHECK_EQ(parse_text(row.args, row.env), row.expected, "arguments {}",
                    quoted_list(row.args));
    }
}

// Builds the whole refusal, including the "error: " that outcome_text puts in front. gate("json",
// "format") begins: error: The "json" format is only accepted.
std::string gate(std::string_view item, std::string_view noun) {
    return fmt::format(
        "error: The \"{}\" {} is only accepted on the unstable channel with -Z unstable-options",
        item, noun);
}

}  // namespace

// Names are matched whole and by case: --tes is not taken for --test, nor --Help for --help. In
// the cluster -qx the letter q is known, so only x is named, and a two-byte character is named
// whole, not by its first byte. A one-letter name also works after two dashes, so --q=1 is refused
// for its value and not for its name. An empty value, as in --list=, is still a value.
TR_TEST(cli_scanning_refusals_name_the_option_as_written) {
    check_rows({
        {{"--tes"}, {}, "error: Unrecognized option: 'tes'"},
        {{"--Help"}, {}, "error: Unrecognized option: 'Help'"},
        {{"--=v"}, {}, "error: Unrecognized option: ''"},
        {{"-x"}, {}, "error: Unrecognized option: 'x'"},
        {{"-qx"}, {}, "error: Unrecognized option: 'x'"},
        {{"-\xc3\xa9"}, {}, "error: Unrecognized option: '\xc3\xa9'"},
        {{"--\xc3\xa9=1"}, {}, "error: Unrecognized option: '\xc3\xa9'"},
        {{"-\xff"}, {}, "error: Unrecognized option: '\xff'"},
        {{"--list=1"}, {}, "error: Option 'list' does not take an argument"},
        {{"--list="}, {}, "error: Option 'list' does not take an argument"},
        {{"--q=1"}, {}, "error: Option 'q' does not take an argument"},
        {{"--test-threads"}, {}, "error: Argument to option 'test-threads' missing"},
        {{"--color"}, {}, "error: Argument to option 'color' missing"},
        {{"--skip"}, {}, "error: Argument to option 'skip' missing"},
        {{"-Z"}, {}, "error: Argument to option 'Z' missing"},
        {{"-qZ"}, {}, "error: Argument to option 'Z' missing"},
    });
}

// The spellings of one option count together and are reported under the long name, so -q with
// --quiet is a repeat of quiet. nocapture and no-capture are two options, each with a count of its
// own.
TR_TEST(cli_repeated_options_are_refused_in_table_order) {
    check_rows({
        {{"--exact", "--exact"}, {}, "error: Option 'exact' given more than once"},
        {{"-q", "--quiet"}, {}, "error: Option 'quiet' given more than once"},
        {{"-qq"}, {}, "error: Option 'quiet' given more than once"},
        {{"--help", "-h"}, {}, "error: Option 'help' given more than once"},
        {{"-Zunstable-options", "-Z", "unstable-options"},
         {},
         "error: Option 'Z' given more than once"},
        {{"--nocapture", "--nocapture"}, {}, "error: Option 'nocapture' given more than once"},
        {{"--no-capture", "--no-capture"}, {}, "error: Option 'no-capture' given more than once"},
        {{"--logfile=a", "--logfile", "b"}, {}, "error: Option 'logfile' given more than once"},
        // --ignored stands before --list in the table, whatever the command line's order.
        {{"--list", "--list", "--ignored", "--ignored"},
         {},
         "error: Option 'ignored' given more than once"},
        // The hidden --nocapture is examined last.
        {{"--nocapture", "--nocapture", "--show-output", "--show-output"},
         {},
         "error: Option 'show-output' given more than once"},
        // An unknown argument is reported where it stands, before repeats are counted.
        {{"--exact", "--exact", "--bogus"}, {}, "error: Unrecognized option: 'bogus'"},
    });
}

// A bare -- ends the options, and a second one is a filter. An option that needs a value takes the
// next argument whatever it looks like, even --list or --, and --skip=x=y is cut at the first =
// only. An explicit --format beats -q, which is why -q --format pretty gives the defaults. --bench
// switches tests off unless --test is given too. 18446744073709551615 is 2^64 - 1, the largest
// value of an unsigned 64-bit number.
TR_TEST(cli_positional_arguments_and_values_take_what_follows) {
    check_rows({
        {{}, {}, "settings: "},
        {{"--", "--list"}, {}, "settings: filters=[\"--list\"]"},
        {{"a", "--", "-q", "--"}, {}, "settings: filters=[\"a\",\"-q\",\"--\"]"},
        {{"-"}, {}, "settings: filters=[\"-\"]"},
        {{""}, {}, "settings: filters=[\"\"]"},
        {{"a", "--exact", "b"}, {}, "settings: filters=[\"a\",\"b\"] exact"},
        {{"--skip", "--list"}, {}, "settings: skip=[\"--list\"]"},
        {{"--skip", "--"}, {}, "settings: skip=[\"--\"]"},
        {{"--skip=a", "--skip", "b", "--skip="}, {}, "settings: skip=[\"a\",\"b\",\"\"]"},
        {{"--skip=x=y"}, {}, "settings: skip=[\"x=y\"]"},
        {{"--logfile", "--list"}, {}, "settings: logfile=--list"},
        {{"--logfile", "out.log", "--list"}, {}, "settings: list logfile=out.log"},
        {{"--q"}, {}, "settings: format=terse"},
        {{"-q", "--format", "pretty"}, {}, "settings: "},
        {{"--format=terse"}, {}, "settings: format=terse"},
        {{"--test"}, {}, "settings: "},
        {{"--bench"}, {}, "settings: tests_enabled=false bench"},
        {{"--bench", "--test"}, {}, "settings: bench"},
        {{"--include-ignored"}, {}, "settings: ignored=include"},
        {{"--ignored"}, {}, "settings: ignored=only"},
        {{"--color", "auto"}, {}, "settings: "},
        {{"--color=always"}, {}, "settings: color=always"},
        {{"--color", "never"}, {}, "settings: color=never"},
        {{"--show-output", "--list"}, {}, "settings: list show_output"},
        {{"--test-threads", "+4"}, {}, "settings: test_threads=4"},
        {{"--test-threads=007"}, {}, "settings: test_threads=7"},
        {{"--test-threads", "18446744073709551615"},
         {},
         "settings: test_threads=18446744073709551615"},
    });
}

// Scanning comes first, then help, then the derivation of settings. --help with --test-threads 0
// gives help because the zero is refused only in the derivation, while --bogus is refused by the
// scan before help is considered.
TR_TEST(cli_help_wins_over_derivation_but_not_over_scanning) {
    check_rows({
        {{"--help"}, {}, "help"},
        {{"-h"}, {}, "help"},
        {{"--h"}, {}, "help"},
        {{"-qh"}, {}, "help"},
        {{"--help", "--test-threads", "0"}, {}, "help"},
        {{"--help", "--format", "json", "--ignored", "--include-ignored"}, {}, "help"},
        {{"-h", "-Zbogus"}, {}, "help"},
        {{"--help", "--bogus"}, {}, "error: Unrecognized option: 'bogus'"},
        {{"--help", "--list=1"}, {}, "error: Option 'list' does not take an argument"},
        // -Z takes the next argument as its value, whatever it is.
        {{"-Z", "-h"}, kUnstable, "error: Unrecognized option to `Z`"},
        {{"--", "-h"}, {}, "settings: filters=[\"-h\"]"},
    });
}

// An unstable option needs both TESTRUN_UNSTABLE in the environment and -Z unstable-options on the
// command line; with only the variable, --format=junit is still refused. -Z is judged first, and
// its value only once the variable lets it through, so -Zbogus has two different refusals. The
// flags follow in a fixed order, not the command line's: --fail-fast --exclude-should-panic names
// exclude-should-panic. The gate also comes before the value is parsed, so --shuffle-seed x
// without -Z says nothing of a bad number.
TR_TEST(cli_gates_refuse_unstable_options_in_order) {
    check_rows({
        {{"-Z", "unstable-options"},
         {},
         "error: the option `Z` is only accepted on the unstable channel"},
        {{"-Zbogus"}, {}, "error: the option `Z` is only accepted on the unstable channel"},
        {{"-Zbogus"}, kUnstable, "error: Unrecognized option to `Z`"},
        {{"--force-run-in-process"}, {}, gate("force-run-in-process", "flag")},
        {{"--fail-fast", "--exclude-should-panic"}, {}, gate("exclude-should-panic", "flag")},
        {{"--fail-fast"}, {}, gate("fail-fast", "flag")},
        {{"--ensure-time", "--report-time"}, {}, gate("report-time", "flag")},
        {{"--ensure-time"}, {}, gate("ensure-time", "flag")},
        {{"--shuffle", "--format", "json"}, {}, gate("shuffle", "flag")},
        {{"--shuffle-seed", "1"}, {}, gate("shuffle-seed", "option")},
        {{"--shuffle-seed", "x"}, {}, gate("shuffle-seed", "option")},
        {{"--format", "json"}, {}, gate("json", "format")},
        {{"--format=junit"}, kUnstable, gate("junit", "format")},
        {{"-Zunstable-options", "--format", "json"},
         {},
         "error: the option `Z` is only accepted on the unstable channel"},
        {{"-Zunstable-options", "--format", "json"}, kUnstable, "settings: format=json"},
        {{"-qZ", "unstable-options", "--format=junit"}, kUnstable, "settings: format=junit"},
        {{"-Zunstable-options", "--force-run-in-process", "--exclude-should-panic", "--fail-fast"},
         kUnstable,
         "settings: exclude_should_panic force_run_in_process fail_fast"},
        {{"-Zunstable-options", "--report-time"}, kUnstable, "settings: timing=report"},
        {{"-Zunstable-options", "--report-time", "--ensure-time"},
         kUnstable,
         "settings: timing=ensure"},
        {{"-Zunstable-options", "--shuffle"}, kUnstable, "settings: shuffle"},
        {{"-Zunstable-options", "--shuffle-seed=0"}, kUnstable, "settings: shuffle_seed=0"},
    });
}

TR_TEST(cli_value_refusals_quote_the_reason_or_value) {
    // This prefix and the next stop inside the parenthesis; each row adds the reason and closes
    // it.
    const std::string threads = "error: argument for --test-threads must be a number > 0 (error: ";
    const std::string seed = "error: argument for --shuffle-seed must be a number (error: ";
    // 18446744073709551616 is 2^64, one more than fits. 00 is a valid number that comes to 0, so
    // it meets the separate refusal of zero and not the one for bad digits. Colours and formats
    // are matched by case, and an empty value leaves "(was )".
    check_rows({
        {{"--test-threads", "abc"}, {}, threads + "invalid digit found in string)"},
        {{"--test-threads="}, {}, threads + "cannot parse integer from empty string)"},
        {{"--test-threads", " 4"}, {}, threads + "invalid digit found in string)"},
        {{"--test-threads", "-4"}, {}, threads + "invalid digit found in string)"},
        {{"--test-threads", "18446744073709551616"},
         {},
         threads + "number too large to fit in target type)"},
        {{"--test-threads", "00"}, {}, "error: argument for --test-threads must not be 0"},
        {{"-Zunstable-options", "--shuffle-seed", "x"},
         kUnstable,
         seed + "invalid digit found in string)"},
        {{"-Zunstable-options", "--shuffle-seed="},
         kUnstable,
         seed + "cannot parse integer from empty string)"},
        {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
         kUnstable,
         seed + "number too large to fit in target type)"},
        {{"--include-ignored", "--ignored"},
         {},
         "error: the options --include-ignored and --ignored are mutually exclusive"},
        {{"--color="}, {}, "error: argument for --color must be auto, always, or never (was )"},
        {{"--color", "Always"},
         {},
         "error: argument for --color must be auto, always, or never (was Always)"},
        {{"--format", "Pretty"},
         {},
         "error: argument for --format must be pretty, terse, json or junit (was Pretty)"},
        {{"--format="},
         {},
         "error: argument for --format must be pretty, terse, json or junit (was )"},
    });
}

// Each row holds two faults and expects the earlier step's. Together the rows fix the order:
// shuffle seed, the two ignored flags, thread count, colour, format. The last row puts the flags'
// gate before that of the json format. Moving a step in the derivation changes which message a
// user sees.
TR_TEST(cli_derivation_reports_the_first_refusal_in_step_order) {
    check_rows({
        {{"-Zunstable-options", "--ignored", "--include-ignored", "--shuffle-seed", "x"},
         kUnstable,
         "error: argument for --shuffle-seed must be a number (error: invalid digit found in "
         "string)"},
        {{"--test-threads", "0", "--ignored", "--include-ignored"},
         {},
         "error: the options --include-ignored and --ignored are mutually exclusive"},
        {{"--color", "x", "--test-threads", "0"},
         {},
         "error: argument for --test-threads must not be 0"},
        {{"--format", "x", "--color", "x"},
         {},
         "error: argument for --color must be auto, always, or never (was x)"},
        {{"--format", "json", "--force-run-in-process"}, {}, gate("force-run-in-process", "flag")},
    });
}

// A flag variable holding 0 is off, while an empty one is on, just like 1. The shuffle variables
// have an effect only with -Z unstable-options. An option beats its variable, and the variable's
// value is then not judged: with --shuffle-seed 7 the seed variable may hold a bad value.
TR_TEST(cli_variables_settle_what_the_command_line_leaves_open) {
    check_rows({
        {{}, {{"TESTRUN_NOCAPTURE", "0"}}, "settings: "},
        {{}, {{"TESTRUN_NOCAPTURE", ""}}, "settings: no_capture"},
        {{}, {{"TESTRUN_NOCAPTURE", "1"}}, "settings: no_capture"},
        {{"--no-capture", "--nocapture"}, {}, "settings: no_capture"},
        {{}, {{"TESTRUN_SHUFFLE", "1"}, {"TESTRUN_SHUFFLE_SEED", "42"}}, "settings: "},
        {{"-Zunstable-options"},
         {{"TESTRUN_UNSTABLE", "x"}, {"TESTRUN_SHUFFLE", "1"}},
         "settings: shuffle"},
        {{"-Zunstable-options"},
         {{"TESTRUN_UNSTABLE", "x"}, {"TESTRUN_SHUFFLE", ""}},
         "settings: shuffle"},
        {{"-Zunstable-options"},
         {{"TESTRUN_UNSTABLE", "x"}, {"TESTRUN_SHUFFLE", "0"}},
         "settings: "},
        {{"-Zunstable-options"},
         {{"TESTRUN_UNSTABLE", "x"}, {"TESTRUN_SHUFFLE_SEED", "+42"}},
         "settings: shuffle_seed=42"},
        {{"-Zunstable-options", "--shuffle-seed", "7"},
         {{"TESTRUN_UNSTABLE", "x"}, {"TESTRUN_SHUFFLE_SEED", "bad"}},
         "settings: shuffle_seed=7"},
        // Without -Z the seed variable is not even read, so a bad value does no harm.
        {{}, {{"TESTRUN_SHUFFLE_SEED", "bad"}}, "settings: "},
        {{}, {{"TESTRUN_TEST_TIMEOUT", "2.5"}}, "settings: test_timeout=2.5"},
        {{"--test-timeout", "7"}, {{"TESTRUN_TEST_TIMEOUT", "bad"}}, "settings: test_timeout=7"},
    });
}

// A time limit is a positive number of seconds as decimal numbers are written, rounded up to the
// nanosecond and held at the longest limit kept; the option's and the variable's refusals name
// where the bad value came from.
TR_TEST(cli_test_timeout_takes_positive_decimal_seconds) {
    const std::string option =
        "error: argument for --test-timeout must be a positive number of "
        "seconds, such as 30 or 2.5 (was ";
    // The variable's refusal wraps the value, as in variable + "inf" + should; an empty value
    // leaves two backticks side by side.
    const std::string variable = "error: TESTRUN_TEST_TIMEOUT is `";
    const std::string should = "`, should be a positive number of seconds, such as 30 or 2.5";
    // The longest limit is 10^9 seconds; 999999999.999999999, one nanosecond less, is still kept
    // as it is.
    const std::string longest = "settings: test_timeout=1000000000";
    // The result must not depend on what a double can hold. 1e-400 would become zero there, yet it
    // is positive and gives one nanosecond, while 0e5 is really zero and is refused. 0.00001e400
    // is 1e395 and is held at the longest limit. 9223372037 seconds is just past what a signed
    // 64-bit count of nanoseconds can hold, so converting before applying the limit could
    // overflow. inf, nan and 0x1p3, which strtod accepts, are refused.
    check_rows({
        {{"--test-timeout", "30"}, {}, "settings: test_timeout=30"},
        {{"--test-timeout=0.5"}, {}, "settings: test_timeout=0.5"},
        {{"--test-timeout", "007.250"}, {}, "settings: test_timeout=7.25"},
        {{"--test-timeout", "+2.5"}, {}, "settings: test_timeout=2.5"},
        {{"--test-timeout", "1."}, {}, "settings: test_timeout=1"},
        {{"--test-timeout", ".5"}, {}, "settings: test_timeout=0.5"},
        {{"--test-timeout", "2.5e-1"}, {}, "settings: test_timeout=0.25"},
        {{"--test-timeout", "1E+3"}, {}, "settings: test_timeout=1000"},
        {{"--test-timeout", "0.000000001"}, {}, "settings: test_timeout=0.000000001"},
        // Below a nanosecond: rounded up, never down to a limit of zero.
        {{"--test-timeout", "0.0000000001"}, {}, "settings: test_timeout=0.000000001"},
        {{"--test-timeout", "1.0000000001"}, {}, "settings: test_timeout=1.000000001"},
        {{"--test-timeout", "1e-400"}, {}, "settings: test_timeout=0.000000001"},
        {{"--test-timeout", "1e-99999999999999999999"}, {}, "settings: test_timeout=0.000000001"},
        // Beyond the longest limit: held there.
        {{"--test-timeout", "999999999.999999999"},
         {},
         "settings: test_timeout=999999999.999999999"},
        {{"--test-timeout", "1000000000.000000001"}, {}, longest},
        {{"--test-timeout", "9223372037"}, {}, longest},
        {{"--test-timeout", "99999999999999999999999999"}, {}, longest},
        {{"--test-timeout", "1e308"}, {}, longest},
        {{"--test-timeout", "1e99999999999999999999"}, {}, longest},
        {{"--test-timeout", "0.00001e400"}, {}, longest},
        {{}, {{"TESTRUN_TEST_TIMEOUT", "1e308"}}, longest},
        {{}, {{"TESTRUN_TEST_TIMEOUT", "1e3"}}, "settings: test_timeout=1000"},
        {{"--test-timeout", "0"}, {}, option + "0)"},
        {{"--test-timeout", "0.0"}, {}, option + "0.0)"},
        {{"--test-timeout", "0e5"}, {}, option + "0e5)"},
        {{"--test-timeout", "-0"}, {}, option + "-0)"},
        {{"--test-timeout", "-0.0"}, {}, option + "-0.0)"},
        {{"--test-timeout", "-1"}, {}, option + "-1)"},
        {{"--test-timeout", "inf"}, {}, option + "inf)"},
        {{"--test-timeout", "infinity"}, {}, option + "infinity)"},
        {{"--test-timeout", "nan"}, {}, option + "nan)"},
        {{"--test-timeout", "0x1p3"}, {}, option + "0x1p3)"},
        {{"--test-timeout", "1.5s"}, {}, option + "1.5s)"},
        {{"--test-timeout", " 1"}, {}, option + " 1)"},
        {{"--test-timeout", "++1"}, {}, option + "++1)"},
        {{"--test-timeout", "1.2.3"}, {}, option + "1.2.3)"},
        {{"--test-timeout", "."}, {}, option + ".)"},
        {{"--test-timeout", "e3"}, {}, option + "e3)"},
        {{"--test-timeout", "1e"}, {}, option + "1e)"},
        {{"--test-timeout", "1e+"}, {}, option + "1e+)"},
        {{"--test-timeout", "1e3.5"}, {}, option + "1e3.5)"},
        {{"--test-timeout="}, {}, option + ")"},
        {{}, {{"TESTRUN_TEST_TIMEOUT", ""}}, variable + should},
        {{}, {{"TESTRUN_TEST_TIMEOUT", "inf"}}, variable + "inf" + should},
    });
}

// A capture limit is a byte count, 0 (no bound) included; with capture off it is not read.
TR_TEST(cli_capture_limit_variable_takes_a_byte_count) {
    const std::string refusal = "error: TESTRUN_CAPTURE_LIMIT is `";
    const std::string should = "`, should be a byte count, such as 1048576 (0 keeps everything)";
    // Zero is a valid limit here, unlike for --test-threads, and a plus sign and leading zeros are
    // taken: +007 is 7. Every refusal has the same wording around the value, so a number too large
    // for 64 bits reads like 1M.
    check_rows({
        {{}, {{"TESTRUN_CAPTURE_LIMIT", "1048576"}}, "settings: capture_limit=1048576"},
        {{}, {{"TESTRUN_CAPTURE_LIMIT", "0"}}, "settings: capture_limit=0"},
        {{}, {{"TESTRUN_CAPTURE_LIMIT", "+007"}}, "settings: capture_limit=7"},
        {{}, {{"TESTRUN_CAPTURE_LIMIT", "1M"}}, refusal + "1M" + should},
        {{}, {{"TESTRUN_CAPTURE_LIMIT", ""}}, refusal + should},
        {{}, {{"TESTRUN_CAPTURE_LIMIT", "-1"}}, refusal + "-1" + should},
        {{},
         {{"TESTRUN_CAPTURE_LIMIT", "99999999999999999999"}},
         refusal + "99999999999999999999" + should},
        {{"--nocapture"}, {{"TESTRUN_CAPTURE_LIMIT", "bad"}}, "settings: no_capture"},
    });
}

TR_TEST(cli_variables_are_read_only_where_they_have_a_say) {
    struct Case {
        Args args;
        // The names in the order they must be asked for; a name asked for twice would stand here
        // twice.
        std::vector<std::string> asked;
    };
    // These arguments go straight to parse_command_line, so they start with the program name. The
    // --color x row shows that TESTRUN_NOCAPTURE is read before the colour is judged, and the
    // timeout and capture limit only after it. With capture off the capture limit is not asked
    // for. The time variables come right after TESTRUN_UNSTABLE, and only when a time flag is
    // given.
    const std::vector<Case> cases = {
        {{"prog"}, {"TESTRUN_NOCAPTURE", "TESTRUN_TEST_TIMEOUT", "TESTRUN_CAPTURE_LIMIT"}},
        {{"prog", "--no-capture"}, {"TESTRUN_TEST_TIMEOUT"}},
        {{"prog", "--nocapture", "--test-timeout", "5"}, {}},
        {{"prog", "-h"}, {}},
        {{"prog", "--color", "x"}, {"TESTRUN_NOCAPTURE"}},
        {{"prog", "-Zunstable-options"},
         {"TESTRUN_UNSTABLE", "TESTRUN_SHUFFLE", "TESTRUN_SHUFFLE_SEED", "TESTRUN_NOCAPTURE",
          "TESTRUN_TEST_TIMEOUT", "TESTRUN_CAPTURE_LIMIT"}},
        {{"prog", "-Zunstable-options", "--shuffle", "--shuffle-seed=1", "--nocapture"},
         {"TESTRUN_UNSTABLE", "TESTRUN_TEST_TIMEOUT"}},
        {{"prog", "-Zunstable-options", "--report-time", "--no-capture"},
         {"TESTRUN_UNSTABLE", "TESTRUN_TIME_UNIT", "TESTRUN_TIME_INTEGRATION", "TESTRUN_TIME_DOC",
          "TESTRUN_SHUFFLE", "TESTRUN_SHUFFLE_SEED", "TESTRUN_TEST_TIMEOUT"}},
    };
    for (const Case& c : cases) {
        // A new environment for each case, since the record of names grows with every lookup.
        // TESTRUN_UNSTABLE is present each time, yet the rows without -Z must not ask for it.
        FakeEnv env{{"TESTRUN_UNSTABLE", ""}};
        testrun::parse_command_line(c.args, env.lookup(), [](std::string_view) {});
        TR_CHECK_EQ(quoted_list(env.asked()), quoted_list(c.asked), "arguments {}",
                    quoted_list(c.args));
    }
}

TR_TEST(cli_time_thresholds_are_read_while_parsing) {
    // The pair is in milliseconds: 60000 and 600000 become the 60 and 600 seconds expected below.
    // TESTRUN_TIME_UNIT is left unset to see its default.
    FakeEnv env{{"TESTRUN_UNSTABLE", ""}, {"TESTRUN_TIME_INTEGRATION", "60000,600000"}};
    const auto outcome = testrun::parse_command_line(
        {"prog", "-Zunstable-options", "--ensure-time"}, env.lookup(), [](std::string_view) {});
    // A reference into outcome, which has to stay alive as long as timing is used. std::get throws
    // if the parse was refused.
    const auto& timing = std::get<RunSettings>(outcome).timing;
    TR_CHECK(timing.has_value());
    TR_CHECK(timing->error_on_excess);
    TR_CHECK_EQ(timing->integration,
                (testrun::TimeThreshold{std::chrono::seconds(60), std::chrono::seconds(600)}));
    // Setting the integration threshold must leave the unit one at its default.
    TR_CHECK_EQ(timing->unit, testrun::default_threshold(testrun::TestKind::Unit));
}

TR_TEST(cli_bad_shuffle_seed_variable_fails_through_the_failure_report) {
    FakeEnv env{{"TESTRUN_UNSTABLE", ""}, {"TESTRUN_SHUFFLE_SEED", "abc"}};
    // A bad seed variable does not come back as a CommandLineError, as a bad --shuffle-seed or
    // TESTRUN_TEST_TIMEOUT does. It is raised as a failure, so the call has to be wrapped.
    const auto failure = testrun::catch_failure([&] {
        testrun::parse_command_line({"prog", "-Zunstable-options"}, env.lookup(),
                                    [](std::string_view) {});
    });
    TR_CHECK(failure.has_value());
    TR_CHECK_EQ(failure->text(), std::string("TESTRUN_SHUFFLE_SEED is `abc`, should be a number."));
}

TR_TEST(cli_logfile_warning_is_written_only_once_every_setting_is_accepted) {
    struct Case {
        Args args;
        std::string warnings;
    };
    // The second and third rows are refused, for a bad colour and for json without -Z, although
    // --logfile itself was well formed, so they must stay silent. A request for help is silent as
    // well.
    const std::vector<Case> cases = {
        {{"prog", "--logfile", "x.log", "--list"}, "warning: `--logfile` is deprecated"},
        {{"prog", "--logfile", "x.log", "--color", "bad"}, ""},
        {{"prog", "--logfile", "x.log", "--format", "json"}, ""},
        {{"prog", "--logfile", "x.log", "-h"}, ""},
        {{"prog", "--list"}, ""},
    };
    for (const Case& c : cases) {
        // New for each case. The sink below appends, so a warning written twice would show as the
        // text doubled.
        std::string warnings;
        FakeEnv env;
        testrun::parse_command_line(c.args, env.lookup(),
                                    [&](std::string_view text) { warnings += text; });
        TR_CHECK_EQ(warnings, c.warnings, "arguments {}", quoted_list(c.args));
    }
}

TR_TEST(cli_help_shows_the_program_path_as_typed) {
    FakeEnv env;
    // The path has a space in it and must come out unchanged and unquoted. No warning sink is
    // passed, so the parameter's default applies.
    const auto outcome =
        testrun::parse_command_line({"./build/bin/my tests", "--help"}, env.lookup());
    const std::string& text = std::get<testrun::HelpRequested>(outcome).text;
    // Only the head of the help is compared, so the option list can change without touching this
    // test.
    TR_CHECK(text.starts_with("Usage: ./build/bin/my tests [OPTIONS] [FILTERS...]\n\nOptions:\n"));
}

// Unlike parse_text({}), which still passes a program name, this gives no argument at all, so the
// parser must not count on a first element.
TR_TEST(cli_empty_argument_list_gives_the_defaults) {
    FakeEnv env;
    const auto outcome = testrun::parse_command_line({}, env.lookup());
    TR_CHECK_EQ(outcome_text(outcome), std::string("settings: "));
}

TR_TEST(cli_option_table_is_indexed_by_option_id) {
    const auto table = testrun::option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An option's id serves as its index into the table, so a new option needs the same place
        // among the ids and in the table.
        TR_CHECK_EQ(static_cast<std::size_t>(table[i].id), i);
    }
    // Repeats are looked for in table order, so this last place is what makes the hidden
    // --nocapture the last to be reported.
    TR_CHECK_EQ(table.back().long_name, std::string_view("nocapture"));
    TR_CHECK(table.back().hidden);
}

TR_TEST(cli_number_rules_give_the_three_reasons) {
    struct Case {
        const char* text;
        // Either the number in plain decimal, without sign or leading zeros, or the reason it was
        // refused.
        std::string expected;
    };
    // The first problem from the left decides: in 99999999999999999999x the value overflows before
    // the x is reached, while in x99999999999999999999 the x comes first. One leading + is allowed
    // but needs a digit after it, and a minus is refused even in -0.
    const Case cases[] = {
        {"0", "0"},
        {"+0", "0"},
        {"007", "7"},
        {"18446744073709551615", "18446744073709551615"},
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"-0", "invalid digit found in string"},
        {"++1", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"1 ", "invalid digit found in string"},
        {"1_000", "invalid digit found in string"},
        {"\xef\xbc\x91", "invalid digit found in string"},  // a full-width one
        {"18446744073709551616", "number too large to fit in target type"},
        {"99999999999999999999x", "number too large to fit in target type"},
        {"x99999999999999999999", "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        const auto number = testrun::parse_unsigned(c.text);
        const std::string shown = number
                                      ? std::to_string(*number)
                                      : std::string(testrun::number_error_reason(number.error()));
        TR_CHECK_EQ(shown, c.expected, "text {}", testrun::quoted_text(c.text));
    }
}

TR_TEST(cli_thread_count_comes_from_the_option_then_the_variable) {
    RunSettings settings;
    // The variable takes a leading plus sign as the options do, so +3 is 3.
    FakeEnv three{{"TESTRUN_THREADS", "+3"}};
    TR_CHECK_EQ(testrun::resolve_thread_count(settings, three.lookup()), 3u);

    settings.test_threads = 5;
    // A 0 in this variable would be refused if it were read; the empty record below shows that it
    // is not even looked up once the option is set.
    FakeEnv unread{{"TESTRUN_THREADS", "0"}};
    TR_CHECK_EQ(testrun::resolve_thread_count(settings, unread.lookup()), 5u);
    TR_CHECK(unread.asked().empty());

    FakeEnv none;
    // With neither option nor variable the exact count is left open; the test holds it only to at
    // least one thread.
    TR_CHECK(testrun::resolve_thread_count(RunSettings{}, none.lookup()) >= 1);
}

TR_TEST(cli_bad_thread_variable_fails_through_the_failure_report) {
    // Zero, non-digits, an empty value, a minus sign and 2^64 all get the same wording, without
    // the reason that the option's refusal gives.
    for (const char* value : {"0", "abc", "", "-1", "18446744073709551616"}) {
        FakeEnv env{{"TESTRUN_THREADS", value}};
        const auto failure = testrun::catch_failure(
            [&] { testrun::resolve_thread_count(RunSettings{}, env.lookup()); });
        // This has to be a fatal check, as the next line reads the text through the optional.
        TR_CHECK(failure.has_value(), "value {}", testrun::quoted_text(value));
        TR_CHECK_EQ(failure->text(),
                    fmt::format("TESTRUN_THREADS is `{}`, should be a positive integer.", value));
    }
}
