// Time thresholds: the variables' syntax and failures, the defaults per kind, the warn and
// critical marks, and the two time forms.

#include <chrono>
#include <string>

#include <vector>
#include "runner/settings/timing.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"
#include "testrun/failure.hpp"
#include "testrun/records.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/cli_fake_env.hpp"

using namespace std::chrono_literals;
using cli_fake_env::FakeEnv;
using testrun::Duration;
using testrun::TestKind;
using testrun::TimeThreshold;

namespace {

// Turns success and failure into one string, so a single table can expect either. A threshold of
// 500 and 2000 milliseconds reads "500ms,2000ms", and an error stands as its own text.
std::string threshold_text(const testrun::Expected<TimeThreshold, std::string>& result) {
    if (!result) {
        return result.error();
    }
    const auto ms = [](Duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    return ms(result->warn) + "ms," + ms(result->critical) + "ms";
}

// The kind is what selects a threshold, so the other fields keep their defaults.
testrun::TestDescriptor of_kind(TestKind kind) {
    testrun::TestDescriptor desc;
    desc.kind = kind;
    return desc;
}

}  // namespace

TR_TEST(timing_threshold_values_parse_or_name_the_bad_part) {
    struct Case {
        const char* value;
        std::string expected;
    };
    const std::string comma =
        "Duration variable V expected to have 2 numbers separated by comma, but got ";
    const std::string number = "Duration value in variable V is expected to be a number, but got ";
    // The value is split at the first comma, so "1,2,3" fails on its second part, "2,3". The first
    // bad part is the one named. A plus sign is accepted, but a minus sign or a space is not.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit count can hold. Equal times
    // are allowed; only a warn time above the critical one is refused.
    const Case cases[] = {
        {"500,2000", "500ms,2000ms"},
        {"+5,+6", "5ms,6ms"},
        {"5,5", "5ms,5ms"},
        {"0,0", "0ms,0ms"},
        {"100", comma + "100"},
        {"", comma},
        {"100,abc", number + "abc"},
        {"1,2,3", number + "2,3"},
        {"abc,xyz", number + "abc"},
        {",5", number},
        {"5,", number},
        {" 5,6", number + " 5"},
        {"-1,5", number + "-1"},
        {"18446744073709551616,1", number + "18446744073709551616"},
        {"7,5", "Test execution warn time should be less or equal to the critical time"},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(threshold_text(testrun::parse_threshold("V", c.value)), c.expected, "value {}",
                    testrun::quoted_text(c.value));
    }
}

TR_TEST(timing_huge_millisecond_counts_saturate) {
    // 2^64 - 1 is still a valid count, but that many milliseconds are more than a Duration can
    // hold. The result must stop at the maximum, because a wrapped value could be small or
    // negative and mark quick tests as slow.
    const auto threshold =
        testrun::parse_threshold("V", "18446744073709551615,18446744073709551615");
    TR_CHECK(threshold.has_value());
    TR_CHECK_EQ(threshold->warn, Duration::max());
    TR_CHECK_EQ(threshold->critical, Duration::max());
    // The two halves saturate separately, so an ordinary warn time is kept next to a huge critical
    // one.
    const auto mixed = testrun::parse_threshold("V", "1000,18446744073709551615");
    TR_CHECK_EQ(mixed->warn, 1s);
    TR_CHECK_EQ(mixed->critical, Duration::max());
}

TR_TEST(timing_options_exist_only_with_a_setting_and_default_per_kind) {
    FakeEnv untouched;
    TR_CHECK(!testrun::read_time_options(false, false, untouched.lookup()).has_value());
    // With neither setting on, the variables are not even looked up, so a malformed one cannot
    // fail a run that does not use times.
    TR_CHECK(untouched.asked().empty());

    FakeEnv empty;
    // The first argument alone gives options that only report. The second, used further down,
    // makes excess time an error.
    const auto report = testrun::read_time_options(true, false, empty.lookup());
    TR_CHECK(report.has_value() && !report->error_on_excess);
    TR_CHECK_EQ(report->unit, (TimeThreshold{50ms, 100ms}));
    TR_CHECK_EQ(report->integration, (TimeThreshold{500ms, 1000ms}));
    TR_CHECK_EQ(report->doc, (TimeThreshold{500ms, 1000ms}));
    TR_CHECK_EQ(report->threshold(TestKind::Unknown), (TimeThreshold{60s, 120s}));
    // One lookup for each kind that has a variable. Unknown has none, and its limits are fixed.
    TR_CHECK_EQ(empty.asked().size(), 3u);

    // The integration variable is left out to show that each kind falls back to its default on its
    // own.
    FakeEnv overridden{{"TESTRUN_TIME_UNIT", "1,2"}, {"TESTRUN_TIME_DOC", "3,4"}};
    const auto ensure = testrun::read_time_options(false, true, overridden.lookup());
    TR_CHECK(ensure.has_value() && ensure->error_on_excess);
    TR_CHECK_EQ(ensure->unit, (TimeThreshold{1ms, 2ms}));
    TR_CHECK_EQ(ensure->integration, (TimeThreshold{500ms, 1000ms}));
    TR_CHECK_EQ(ensure->doc, (TimeThreshold{3ms, 4ms}));
}

TR_TEST(timing_malformed_variable_fails_and_stops_reading) {
    struct Case {
        FakeEnv env;
        std::string message;
        // Shows where reading stopped. The order is unit, integration, doc, so a bad integration
        // value is found after two lookups and the doc variable is not asked for.
        std::size_t variables_read;
    };
    std::vector<Case> cases;
    cases.push_back({{{"TESTRUN_TIME_UNIT", "100"}},
                     "Duration variable TESTRUN_TIME_UNIT expected to have 2 numbers separated by "
                     "comma, but got 100",
                     1});
    cases.push_back({{{"TESTRUN_TIME_INTEGRATION", "1,x"}},
                     "Duration value in variable TESTRUN_TIME_INTEGRATION is expected to be a "
                     "number, but got x",
                     2});
    cases.push_back({{{"TESTRUN_TIME_DOC", "2,1"}},
                     "Test execution warn time should be less or equal to the critical time",
                     3});
    for (Case& c : cases) {
        // The options are discarded because the call is expected to fail before it returns them.
        const auto failure = testrun::catch_failure(
            [&] { testrun::read_time_options(true, false, c.env.lookup()); });
        TR_CHECK(failure.has_value(), "{}", c.message);
        TR_CHECK_EQ(failure->text(), c.message);
        TR_CHECK_EQ(c.env.asked().size(), c.variables_read);
    }
}

TR_TEST(timing_marks_start_at_the_thresholds) {
    testrun::TestTimeOptions options;
    options.unit = {50ms, 100ms};
    const auto unit = of_kind(TestKind::Unit);
    // One nanosecond below the limit gives no mark, and the limit itself does.
    TR_CHECK(!options.is_warn(unit, 49'999'999ns));
    TR_CHECK(options.is_warn(unit, 50ms));
    // 99.9 ms would round to 100 ms, so the comparison must use the full duration and not whole
    // milliseconds.
    TR_CHECK(!options.is_critical(unit, 99'900us));
    TR_CHECK(options.is_critical(unit, 100ms));

    // Unknown-kind tests keep their fixed limits whatever the other kinds are set to.
    options.unit = options.integration = options.doc = {1ms, 2ms};
    const auto unknown = of_kind(TestKind::Unknown);
    // 59 s is far above the 2 ms set for the other kinds, so a mark here would mean that one of
    // their limits had been used.
    TR_CHECK(!options.is_warn(unknown, 59s));
    TR_CHECK(options.is_warn(unknown, 60s) && !options.is_critical(unknown, 119s));
    TR_CHECK(options.is_critical(unknown, 120s));
}

TR_TEST(timing_time_forms_have_three_and_two_decimals) {
    struct Case {
        Duration duration;
        const char* exec;
        const char* elapsed;
    };
    // Times are rounded to the nearest last digit, each form from the full duration: 1.23456789 s
    // gives 1.235 with three decimals and 1.23 with two. Seconds do not turn into minutes, so 61.5
    // s stays as it is.
    const Case cases[] = {
        {0ns, "0.000s", "0.00s"},        {12'300us, "0.012s", "0.01s"},
        {1s, "1.000s", "1.00s"},         {1'234'567'890ns, "1.235s", "1.23s"},
        {61'500ms, "61.500s", "61.50s"},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(testrun::format_exec_time(c.duration), std::string(c.exec));
        TR_CHECK_EQ(testrun::format_elapsed(c.duration), std::string(c.elapsed));
    }
}
