// The explorer's pieces that decide what is run and what is reported: the command line, the
// plan of the runs, the judging of a run, the records, the summary and the chart.

#include <cmath>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/ranges.h>

#include "explorer/chart.hpp"
#include "explorer/options.hpp"
#include "explorer/run_record.hpp"
#include "explorer/summary.hpp"
#include "explorer/sweep.hpp"
#include "testrun/testrun.hpp"

using namespace explorer;

namespace {

const std::filesystem::path kDefaultTool = "/opt/vask";

std::variant<Command, UsageError> parsed(const std::vector<std::string>& arguments) {
    return parse_command_line(arguments, kDefaultTool);
}

std::string usage_error(const std::vector<std::string>& arguments) {
    const auto result = parsed(arguments);
    return std::holds_alternative<UsageError>(result) ? std::get<UsageError>(result).message
                                                      : std::string("(accepted)");
}

ExploreOptions explore_options(const std::vector<std::string>& arguments) {
    const auto result = parsed(arguments);
    TR_CHECK(std::holds_alternative<Command>(result), "{}", usage_error(arguments));
    const Command& command = std::get<Command>(result);
    TR_CHECK(std::holds_alternative<ExploreOptions>(command));
    return std::get<ExploreOptions>(command);
}

RunRecord record(std::uint64_t run, double delay, std::size_t stream, std::size_t hook) {
    RunRecord r;
    r.run = run;
    r.delay_ms = delay;
    r.nominal_delay_ms = delay;
    r.stream_count = stream;
    r.hook_count = hook;
    if (stream > 0) {
        r.stream_latency_ms = 10 + static_cast<double>(run);
    }
    if (hook > 0) {
        r.hook_latency_ms = 20 + static_cast<double>(run);
    }
    return r;
}

}  // namespace

TR_TEST(explorer_options_are_read) {
    // clang-format off
    const ExploreOptions o = explore_options({
        "--tool", "/bin/vask", "--runs", "30", "--jobs", "3", "--delays", "0-4:2",
        "--jitter", "0.5", "--linger", "0", "--fault", "none,pause:50,kill:random,load:2",
        "--seed", "99", "--shard", "2/3", "--records", "r.jsonl", "--chart", "c.svg",
        "--no-progress"});
    // clang-format on
    TR_CHECK_EQ(o.tool.string(), std::string("/bin/vask"));
    TR_CHECK_EQ(o.runs, 30u);
    TR_CHECK_EQ(o.jobs, 3u);
    TR_CHECK_EQ(*o.delays_ms, (std::vector<double>{0, 2, 4}));
    TR_CHECK_EQ(o.jitter_ms, 0.5);
    TR_CHECK_EQ(o.linger_ms, 0.0);
    std::vector<std::string> faults;
    for (const Fault& fault : o.faults) {
        faults.push_back(fault_text(fault));
    }
    TR_CHECK_EQ(faults, (std::vector<std::string>{"none", "pause:50", "kill:random", "load:2"}));
    TR_CHECK_EQ(*o.seed, 99u);
    TR_CHECK_EQ(o.shard.index, 1u);
    TR_CHECK_EQ(o.shard.count, 3u);
    TR_CHECK(!o.progress);

    const ExploreOptions defaults = explore_options({});
    TR_CHECK_EQ(defaults.tool.string(), kDefaultTool.string());
    TR_CHECK(!defaults.delays_ms.has_value(), "the default sweep is measured");
    TR_CHECK(!defaults.seed.has_value());
    TR_CHECK_EQ(fault_text(defaults.faults.at(0)), std::string("none"));
}

TR_TEST(explorer_bad_options_are_named) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--runs", "0"}, "--runs takes a whole number from 1 to 100000000, got \"0\""},
        {{"--runs", "12x"}, "--runs takes a whole number from 1 to 100000000, got \"12x\""},
        {{"--jobs", "-1"}, "--jobs takes a whole number from 1 to 256, got \"-1\""},
        {{"--jitter", "nan"}, "--jitter takes milliseconds from 0 to 1000, got \"nan\""},
        {{"--linger", "1001"}, "--linger takes milliseconds from 0 to 1000, got \"1001\""},
        {{"--delays", "5,x"}, "\"x\" in --delays is not a delay: use milliseconds from 0 to 60000"},
        {{"--delays", ""}, "\"\" in --delays is not a delay: use milliseconds from 0 to 60000"},
        {{"--delays", "9-3"},
         "\"9-3\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, LOW <= HIGH <= "
         "60000, STEP above 0"},
        {{"--delays", "0-60000:0.001"}, "\"0-60000:0.001\" holds more than 10000 delays"},
        {{"--seed", "-3"}, "--seed takes a whole number, got \"-3\""},
        {{"--shard", "0/3"}, "--shard takes K/N with 1 <= K <= N, got \"0/3\""},
        {{"--shard", "4/3"}, "--shard takes K/N with 1 <= K <= N, got \"4/3\""},
        {{"--shard", "1/2"},
         "--shard needs --delays: every shard must plan the same runs, and a measured sweep "
         "differs from machine to machine"},
        {{"--runs"}, "--runs needs a value"},
        {{"--colour"}, "unknown option \"--colour\""},
        {{"merge"}, "merge needs at least one records file"},
        {{"merge", "--jobs", "2"}, "unknown option \"--jobs\" for merge"},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(usage_error(c.arguments), std::string(c.message), "{}", c.arguments);
    }
    const std::string unknown = "\": use none, pause[:MS], kill:MS, kill:random or load[:THREADS]";
    const Case fault_cases[] = {
        {{"--fault", "kill"}, "kill"},
        {{"--fault", "none:5"}, "none:5"},
        {{"--fault", "none,crash"}, "crash"},
        {{"--fault", "pause:-1"}, "pause takes a length in milliseconds up to 60000, got \"-1\""},
        {{"--fault", "kill:soon"},
         "kill takes a moment in milliseconds after send (up to 60000) or \"random\", got "
         "\"soon\""},
        {{"--fault", "load:0"}, "load takes a number of threads from 1 to 256, got \"0\""},
    };
    for (const Case& c : fault_cases) {
        // A short message is the unknown fault's own text.
        const std::string message(c.message);
        const std::string expected = message.find(' ') == std::string::npos
                                         ? "unknown fault \"" + message + unknown
                                         : message;
        TR_CHECK_EQ(usage_error(c.arguments), expected);
    }
}

TR_TEST(explorer_help_and_merge_are_commands) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"--runs", "5", "-h"}, {"merge", "--help"}}) {
        const auto result = parsed(arguments);
        TR_CHECK(std::holds_alternative<Command>(result) &&
                     std::holds_alternative<ShowHelp>(std::get<Command>(result)),
                 "{}", arguments);
    }
    const auto result = parsed({"merge", "a.jsonl", "--chart", "m.svg", "b.jsonl"});
    const auto& merge = std::get<MergeOptions>(std::get<Command>(result));
    TR_CHECK_EQ(merge.record_files.size(), 2u);
    TR_CHECK_EQ(merge.chart->string(), std::string("m.svg"));
}

TR_TEST(explorer_delays_read_back_from_their_text) {
    std::string error;
    for (const char* text : {"5", "0,2.5,10", "0-20:4", "3-3"}) {
        const auto delays = parse_delays(text, error);
        TR_CHECK(delays.has_value(), "{}: {}", text, error);
        TR_CHECK_EQ(parse_delays(delays_text(*delays), error), delays, "{}", text);
    }
    TR_CHECK_EQ(parse_delays("0-1:0.25", error),
                std::optional<std::vector<double>>({0, 0.25, 0.5, 0.75, 1}));
}

TR_TEST(explorer_default_sweep_straddles_the_stream) {
    struct Case {
        double stream_ms;
        std::vector<double> delays;
    };
    const Case cases[] = {
        {0.3, {0, 1, 2}},
        {4.2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10.2, {0, 3, 6, 9, 12, 15, 18, 21}},
        {50, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
    };
    for (const Case& c : cases) {
        const std::vector<double> delays = sweep_around(c.stream_ms);
        TR_CHECK_EQ(delays, c.delays, "stream at {} ms", c.stream_ms);
        TR_CHECK_EQ(delays.front(), 0, "{}", c.stream_ms);
        TR_CHECK(delays.back() >= c.stream_ms, "{}", c.stream_ms);
    }
}

TR_TEST(explorer_plan_is_fixed_by_seed_and_run) {
    const Sweep sweep{{0, 10, 20}, {Fault{}, Fault{FaultKind::Kill, 0, true, 0}}};
    std::set<double> jitters;
    for (std::uint64_t index = 0; index < 60; ++index) {
        const RunPlan plan = plan_run(sweep, 7, index, 2);
        const RunPlan again = plan_run(sweep, 7, index, 2);
        TR_CHECK_EQ(plan.delay_ms, again.delay_ms, "run {}", index);
        TR_CHECK_EQ(plan.kill_at_ms, again.kill_at_ms, "run {}", index);
        TR_CHECK_EQ(plan.nominal_delay_ms, sweep.delays_ms[index % 3]);
        TR_CHECK_EQ(plan.fault, sweep.faults[(index / 3) % 2], "run {}", index);
        TR_CHECK(std::fabs(plan.delay_ms - plan.nominal_delay_ms) <= 1 || plan.delay_ms == 0,
                 "run {}: {} for {}", index, plan.delay_ms, plan.nominal_delay_ms);
        TR_CHECK(plan.delay_ms >= 0);
        if (plan.fault.kind == FaultKind::Kill) {
            TR_CHECK(*plan.kill_at_ms >= 0 && *plan.kill_at_ms < kRandomKillRangeMs);
        } else {
            TR_CHECK(!plan.kill_at_ms.has_value());
        }
        jitters.insert(plan.delay_ms - plan.nominal_delay_ms);
    }
    TR_CHECK(jitters.size() > 30, "the jitter varies from run to run");
    TR_CHECK_NE(plan_run(sweep, 8, 1, 2).delay_ms, plan_run(sweep, 7, 1, 2).delay_ms,
                "another seed, another jitter");
}

TR_TEST(explorer_judges_every_outcome) {
    struct Case {
        std::size_t stream;
        std::size_t hook;
        Outcome outcome;
        Violation violation;
    };
    const Case cases[] = {
        {1, 0, Outcome::Stream, Violation::None},    {0, 1, Outcome::Hook, Violation::None},
        {1, 1, Outcome::Both, Violation::Duplicate}, {2, 0, Outcome::Stream, Violation::Duplicate},
        {0, 2, Outcome::Hook, Violation::Duplicate}, {0, 0, Outcome::Neither, Violation::Lost},
    };
    for (const Case& c : cases) {
        const RunRecord r = record(0, 0, c.stream, c.hook);
        TR_CHECK_EQ(r.outcome(), c.outcome, "stream {} hook {}", c.stream, c.hook);
        TR_CHECK_EQ(r.violation(), c.violation, "stream {} hook {}", c.stream, c.hook);
    }
    RunRecord broken = record(0, 0, 1, 0);
    broken.error = "send must exit 0";
    TR_CHECK_EQ(broken.outcome(), Outcome::Error);
    TR_CHECK_EQ(broken.violation(), Violation::Error);
}

TR_TEST(explorer_record_survives_its_json_line) {
    RunRecord killed = record(41, 12.25, 0, 1);
    killed.nominal_delay_ms = 12;
    killed.fault = Fault{FaultKind::Kill, 0, true, 0};
    killed.kill_at_ms = 3.5;
    RunRecord failed = record(42, 3, 0, 0);
    failed.fault = Fault{FaultKind::Pause, 80, false, 0};
    failed.error = "send must exit 0; stderr: \"quoted\"\n";
    for (const RunRecord& original : {killed, failed, record(0, 0, 2, 1)}) {
        const std::string line = to_json(original).dump();
        std::string error;
        const auto back = record_from_json(nlohmann::json::parse(line), error);
        TR_CHECK(back.has_value(), "{}: {}", line, error);
        TR_CHECK_EQ(to_json(*back).dump(), line);
    }
    std::string error;
    for (const char* line : {"[]", R"({"run":1})", R"({"run":"x","delay_ms":1})"}) {
        TR_CHECK(!record_from_json(nlohmann::json::parse(line), error).has_value(), "{}", line);
        TR_CHECK(!error.empty(), "{}", line);
    }
}

TR_TEST(explorer_percentile_is_nearest_rank) {
    struct Case {
        std::vector<double> values;
        double p;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {{}, 50, std::nullopt}, {{7}, 99, 7},          {{3, 1, 2}, 50, 2},
        {{1, 2, 3, 4}, 50, 2},  {{1, 2, 3, 4}, 99, 4}, {{5, 1, 4, 2, 3, 6, 7, 8, 9, 10}, 90, 9},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(percentile(c.values, c.p), c.expected, "p{} of {}", c.p, c.values);
    }
}

TR_TEST(explorer_summary_groups_by_delay_and_fault) {
    std::vector<RunRecord> records = {record(3, 10, 1, 0), record(0, 0, 0, 1), record(1, 0, 0, 1),
                                      record(2, 10, 1, 1), record(5, 10, 0, 0)};
    records[1].fault = Fault{FaultKind::Pause, 200, false, 0};
    const Summary summary = summarise(records);
    TR_CHECK_EQ(summary.runs, 5u);
    TR_CHECK_EQ(summary.groups.size(), 3u);
    TR_CHECK_EQ(summary.violation_count(), 2u);
    TR_CHECK_EQ(summary.violating_runs, (std::vector<std::uint64_t>{2, 5}));
    const std::string text = summary_text(summary);
    TR_CHECK_MATCHES(text, "5 runs, 2 violations \\(duplicate 1, lost 1\\)\n");
    TR_CHECK_MATCHES(text, "violating runs: 2, 5\n");
    TR_CHECK_MATCHES(text, "\n +0 +none +1 +0 +1 +0 +0 +0 +- +21\\.0/21\\.0\n");
    TR_CHECK_MATCHES(text, "\n +0 +pause:200 +1 ");
    TR_CHECK_MATCHES(text, "\n +10 +none +3 +1 +0 +1 +1 +0 +12\\.0/13\\.0 +22\\.0/22\\.0\n");
    TR_CHECK_MATCHES(summary_text(summarise({record(0, 0, 1, 0)})), "1 runs, no violation\n$");
}

TR_TEST(explorer_chart_is_a_whole_svg_document) {
    std::vector<RunRecord> records;
    for (std::uint64_t run = 0; run < 40; ++run) {
        records.push_back(record(run, static_cast<double>(run % 4) * 5, run % 3 == 0 ? 0 : 1,
                                 run % 3 == 0 ? 1 : 0));
    }
    records.back().fault = Fault{FaultKind::Kill, 0, true, 0};
    records.back().stream_count = 1;  // a duplicate, under a second fault
    const std::string svg = chart_svg(summarise(records));
    TR_CHECK(svg.starts_with("<?xml") || svg.starts_with("<svg"), "{:.80}", svg);
    TR_CHECK_MATCHES(svg, "</svg>\n?$");
    TR_CHECK_MATCHES(svg, "40 runs, 1 violations");
    TR_CHECK_MATCHES(svg, "kill:random");
    TR_CHECK_EQ(svg.find("nan"), std::string::npos, "every coordinate is a number");
    TR_CHECK_EQ(svg.find("inf"), std::string::npos, "every coordinate is a number");
    // An exploration that delivered nothing on one road still draws.
    TR_CHECK_MATCHES(chart_svg(summarise({record(0, 0, 0, 0)})), "</svg>\n?$");
}
