// The explorer's pieces that decide what is run and what is reported: the command line, the
// plan of the runs, the search for the crossing, the judging of a run, the records, the summary
// and the chart.

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/ranges.h>

#include "explorer/chart.hpp"
#include "explorer/crossing.hpp"
#include "explorer/options.hpp"
#include "explorer/run_record.hpp"
#include "explorer/summary.hpp"
#include "explorer/sweep.hpp"
#include "testrun/testrun.hpp"

using namespace explorer;

namespace {

// Values go in and come out in memory here: argument lists, made-up probes and hand-built records
// are handed to the explorer's functions, and the results are compared as values or as text. Small
// helpers build the inputs, so the numbers a test expects, such as latencies or bracket ends,
// follow from those helpers. This path stands for the tool when no --tool is given; the tests
// compare it and do not run it.
const std::filesystem::path kDefaultTool = "/opt/vask";

std::variant<Command, UsageError> parsed(const std::vector<std::string>& arguments) {
    return parse_command_line(arguments, kDefaultTool);
}

// Gives a fixed text for an accepted command line, so a case that should have been refused shows
// up as a plain mismatch of messages instead of an exception from std::get.
std::string usage_error(const std::vector<std::string>& arguments) {
    const auto result = parsed(arguments);
    return std::holds_alternative<UsageError>(result) ? std::get<UsageError>(result).message
                                                      : std::string("(accepted)");
}

// Unwraps two layers: the parse holds a Command or a UsageError, and the Command is itself a
// variant of the explore, merge and help forms. The first check prints the usage error, which
// tells why a command line was refused.
ExploreOptions explore_options(const std::vector<std::string>& arguments) {
    const auto result = parsed(arguments);
    TR_CHECK(std::holds_alternative<Command>(result), "{}", usage_error(arguments));
    const Command& command = std::get<Command>(result);
    TR_CHECK(std::holds_alternative<ExploreOptions>(command));
    return std::get<ExploreOptions>(command);
}

// Latencies follow from the run number, 10 + run for the stream and 20 + run for the hook, and
// stay unset on a road that delivered nothing. Run 3 by the stream alone has a stream latency of
// 13 and no hook latency; the summary tests rely on these numbers.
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

// The actual resume lies 0.1 ms above the nominal one, so grouping or labelling by the wrong field
// would show. Both hook delays stay 0 even for a negative resume, where a planned run would carry
// the matching delay.
RunRecord resumed_record(std::uint64_t run, double resume, std::size_t stream, std::size_t hook) {
    RunRecord r = record(run, 0, stream, hook);
    r.nominal_resume_ms = resume;
    r.resume_ms = resume + 0.1;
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
    // The high end belongs to the range: 0-4:2 gives 0, 2 and 4.
    TR_CHECK_EQ(*o.delays_ms, (std::vector<double>{0, 2, 4}));
    TR_CHECK_EQ(o.jitter_ms, 0.5);
    TR_CHECK_EQ(o.linger_ms, 0.0);
    std::vector<std::string> faults;
    for (const Fault& fault : o.faults) {
        faults.push_back(fault_text(fault));
    }
    // The faults are compared through fault_text, which must give back the spelling the option
    // accepts.
    TR_CHECK_EQ(faults, (std::vector<std::string>{"none", "pause:50", "kill:random", "load:2"}));
    TR_CHECK_EQ(*o.seed, 99u);
    // Shards are counted from 1 on the command line and from 0 inside, so 2/3 becomes index 1 of
    // 3.
    TR_CHECK_EQ(o.shard.index, 1u);
    TR_CHECK_EQ(o.shard.count, 3u);
    TR_CHECK(!o.progress);

    TR_CHECK(!o.resumes_ms.has_value());
    // A leading minus belongs to the number and the next one separates the ends, so -2-2:1 runs
    // from -2 to 2. The shard is accepted here because --resume fixes the points that the shards
    // divide.
    const ExploreOptions resumed = explore_options({"--resume", "-2-2:1", "--shard", "1/2"});
    TR_CHECK_EQ(*resumed.resumes_ms, (std::vector<double>{-2, -1, 0, 1, 2}));
    TR_CHECK(!resumed.delays_ms.has_value());

    const ExploreOptions defaults = explore_options({});
    TR_CHECK_EQ(defaults.tool.string(), kDefaultTool.string());
    // With neither list set, the points come from a search for the crossing, so an unset list must
    // stay distinct from an empty one.
    TR_CHECK(!defaults.delays_ms.has_value() && !defaults.resumes_ms.has_value(),
             "the default sweep is searched");
    TR_CHECK(!defaults.seed.has_value());
    TR_CHECK_EQ(fault_text(defaults.faults.at(0)), std::string("none"));
}

TR_TEST(explorer_bad_options_are_named) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The messages are compared whole, so a change of wording or of a limit must be made here too.
    // Both sweeps refuse ranges by their count of points: 0-60000:0.001 would hold 60,000,001. A
    // minus is read differently by each: --delays takes "-3" for a malformed range, while --resume
    // reads "3--1" as 3 to -1 and refuses it because LOW is above HIGH.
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
        {{"--resume", "-1,x"},
         "\"x\" in --resume is not a moment: use milliseconds from -60000 to 60000"},
        {{"--resume", "-60001"},
         "\"-60001\" in --resume is not a moment: use milliseconds from -60000 to 60000"},
        {{"--resume", "3--1"},
         "\"3--1\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, -60000 <= LOW "
         "<= HIGH <= 60000, STEP above 0"},
        {{"--resume", "-1-1:-0.5"},
         "\"-1-1:-0.5\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, -60000 <= "
         "LOW <= HIGH <= 60000, STEP above 0"},
        {{"--resume", "-50000-50000:0.001"},
         "\"-50000-50000:0.001\" holds more than 10000 moments"},
        {{"--delays", "-3"},
         "\"-3\" is not a range: use LOW-HIGH or LOW-HIGH:STEP in milliseconds, LOW <= HIGH <= "
         "60000, STEP above 0"},
        {{"--delays", "0", "--resume", "0"},
         "--delays and --resume are two sweeps: give one (--delays runs the listener freely, "
         "--resume stops it until its moment)"},
        {{"--seed", "-3"}, "--seed takes a whole number, got \"-3\""},
        {{"--shard", "0/3"}, "--shard takes K/N with 1 <= K <= N, got \"0/3\""},
        {{"--shard", "4/3"}, "--shard takes K/N with 1 <= K <= N, got \"4/3\""},
        {{"--shard", "1/2"},
         "--shard needs --delays or --resume: every shard must plan the same runs, and the "
         "crossing found by the search differs from machine to machine"},
        {{"--runs"}, "--runs needs a value"},
        {{"--colour"}, "unknown option \"--colour\""},
        {{"merge"}, "merge needs at least one records file"},
        {{"merge", "--jobs", "2"}, "unknown option \"--jobs\" for merge"},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(usage_error(c.arguments), std::string(c.message), "{}", c.arguments);
    }
    // The tail of the unknown-fault message. It starts with the quote that closes the fault's
    // text, so it fits only after a prefix that opened one.
    const std::string unknown = "\": use none, pause[:MS], kill:MS, kill:random or load[:THREADS]";
    // A moment is required for kill, so "kill" alone is unknown, as is "none:5", since none takes
    // no value. In a list such as "none,crash" the message names just the bad item.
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
        // A space tells a full message from a bare fault text. "crash" has none and is expanded
        // to: unknown fault "crash": use none, and so on. A bare text added to the table must
        // therefore hold no space.
        const std::string expected = message.find(' ') == std::string::npos
                                         ? "unknown fault \"" + message + unknown
                                         : message;
        TR_CHECK_EQ(usage_error(c.arguments), expected);
    }
}

TR_TEST(explorer_help_and_merge_are_commands) {
    // Help is recognised alone, after other options and after merge. The last case has no records
    // file, so the request for help must win over the complaint that merge needs one.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"--runs", "5", "-h"}, {"merge", "--help"}}) {
        const auto result = parsed(arguments);
        TR_CHECK(std::holds_alternative<Command>(result) &&
                     std::holds_alternative<ShowHelp>(std::get<Command>(result)),
                 "{}", arguments);
    }
    const auto result = parsed({"merge", "a.jsonl", "--chart", "m.svg", "b.jsonl"});
    const auto& merge = std::get<MergeOptions>(std::get<Command>(result));
    // The chart option stands between the two files: its value m.svg must not be counted as a
    // third records file, and the file after it must still be read.
    TR_CHECK_EQ(merge.record_files.size(), 2u);
    TR_CHECK_EQ(merge.chart->string(), std::string("m.svg"));
}

// Text is parsed, printed by points_text and parsed again, and both lists must be equal. This lets
// a printed sweep be given back to the command line to repeat the same points.
TR_TEST(explorer_points_read_back_from_their_text) {
    std::string error;
    for (const char* text : {"5", "0,2.5,10", "0-20:4", "3-3"}) {
        const auto delays = parse_delays(text, error);
        TR_CHECK(delays.has_value(), "{}: {}", text, error);
        TR_CHECK_EQ(parse_delays(points_text(*delays), error), delays, "{}", text);
    }
    // A quarter is exact in binary, so the list can be compared for equality without a tolerance.
    TR_CHECK_EQ(parse_delays("0-1:0.25", error),
                std::optional<std::vector<double>>({0, 0.25, 0.5, 0.75, 1}));

    struct Case {
        const char* text;
        std::vector<double> moments;
    };
    // The cases set a minus sign against the range dash: in -4--3:0.5 the first minus is a sign,
    // the second the separator and the third a sign again, giving -4, -3.5 and -3. Without a step
    // the points are 1 apart, as in 2-3.
    const Case resume_cases[] = {
        {"-3", {-3}},
        {"-3,0,2.5", {-3, 0, 2.5}},
        {"-1-1:0.5", {-1, -0.5, 0, 0.5, 1}},
        {"-4--3:0.5", {-4, -3.5, -3}},
        {"2-3", {2, 3}},
    };
    for (const Case& c : resume_cases) {
        const auto moments = parse_resumes(c.text, error);
        TR_CHECK_EQ(moments, std::optional<std::vector<double>>(c.moments), "{}: {}", c.text,
                    error);
        TR_CHECK_EQ(parse_resumes(points_text(*moments), error), moments, "{}", c.text);
    }
}

namespace {

// A made-up tool and machine: at each moment, how many of a probe's runs each road wins.
using World = std::function<Probe(double resume_ms)>;

// The runs at each moment end as `before` says up to `moment`, as `after` says from it on.
World split_at(double moment, Probe before, Probe after) {
    // The captures are copies, so the world outlives the arguments it was built from. The moment
    // given in either probe is replaced by the one tried, and a try exactly at the split gets the
    // later outcome.
    return [=](double tried) {
        Probe probe = tried < moment ? before : after;
        probe.resume_ms = tried;
        return probe;
    };
}

// The stream wins every run resumed before `crossing`, the hook check every run after it.
World sharp_crossing(double crossing) {
    // Every run at a moment goes the same way, six to none. At the crossing itself the hook check
    // wins, which is why the case at 300 ms counts its probe at 300 as a win for the hook.
    return split_at(crossing, Probe{0, 6, 0, 0}, Probe{0, 0, 6, 0});
}

// The same outcome at every moment.
World everywhere(std::size_t stream, std::size_t hook, std::size_t undecided) {
    // Both sides of the split are the same, so where it lies does not matter.
    return split_at(0, Probe{0, stream, hook, undecided}, Probe{0, stream, hook, undecided});
}

// Runs the search against `world` to its end; the moments it tried, in order.
std::vector<double> searched(CrossingSearch& search, const World& world) {
    // Plays the machine's part: next() names a moment, the world answers for it, and add() feeds
    // the answer back before the next moment is asked for. The order matters because the following
    // moment depends on the outcomes so far. An empty moment ends the loop.
    std::vector<double> tried;
    while (const std::optional<double> moment = search.next()) {
        // A search that went on without end would show here once 100 moments had been tried.
        TR_CHECK(tried.size() < 100, "the search ends");
        tried.push_back(*moment);
        search.add(world(*moment));
    }
    return tried;
}

}  // namespace

TR_TEST(explorer_search_bisects_towards_the_crossing) {
    struct Case {
        const char* world;
        World outcomes;
        SearchEnd end;
        std::optional<double> crossing;
        // The exact order of the moments is compared, so changing the first step, the doubling or
        // the bisection changes these lists even when the crossing found stays the same.
        std::vector<double> tried;
    };
    // A stream win moves the search later, a hook win earlier, with steps of 4, 8, 16 and so on
    // until the winner changes; then the bracket is halved. For 3.1: 0 goes to the stream and 4 to
    // the hook, then 2 and 3 to the stream, 3.5 and 3.25 to the hook. The bracket from 3 to 3.25
    // is narrow enough, and its middle, 3.125, is the crossing. For 300 the sixteenth probe leaves
    // 299 to 300, so the answer is 299.5.
    const Case cases[] = {
        {"crossing at 3.1 ms",
         sharp_crossing(3.1),
         SearchEnd::Bracketed,
         3.125,
         {0, 4, 2, 3, 3.5, 3.25}},
        // The hook check wins at once: the search moves the listener earlier.
        {"crossing at -5 ms",
         sharp_crossing(-5),
         SearchEnd::Bracketed,
         -5.125,
         {0, -4, -12, -8, -6, -5, -5.5, -5.25}},
        // Far away (a slow machine): the steps double, then the bisection runs out of probes.
        {"crossing at 300 ms",
         sharp_crossing(300),
         SearchEnd::OutOfProbes,
         299.5,
         {0, 4, 12, 28, 60, 124, 252, 508, 380, 316, 284, 300, 292, 296, 298, 299}},
        {"even at once", everywhere(3, 3, 0), SearchEnd::Even, 0, {0}},
        // Runs that no road won alone do not count: 2 of the 5 decided is about half.
        {"even among the decided", everywhere(3, 2, 1), SearchEnd::Even, 0, {0}},
        {"2 of 6 is not even",
         split_at(1, Probe{0, 4, 2, 0}, Probe{0, 1, 5, 0}),
         SearchEnd::Bracketed,
         0.875,
         {0, 4, 2, 1, 0.5, 0.75}},
        {"the hook check never wins",
         everywhere(6, 0, 0),
         SearchEnd::HookNeverWon,
         std::nullopt,
         {0, 4, 12, 28, 60, 124, 252, 508, 1020}},
        {"the stream never wins",
         everywhere(0, 6, 0),
         SearchEnd::StreamNeverWon,
         std::nullopt,
         {0, -4, -12, -28, -60, -124, -252, -508, -1020}},
        {"both roads deliver", everywhere(0, 0, 6), SearchEnd::NoRoadAlone, std::nullopt, {0}},
    };
    for (const Case& c : cases) {
        // A search keeps its probes and its end, so each case needs a new one.
        CrossingSearch search;
        const std::vector<double> tried = searched(search, c.outcomes);
        TR_CHECK_EQ(tried, c.tried, "{}", c.world);
        TR_CHECK_EQ(search.end(), std::optional<SearchEnd>(c.end), "{}", c.world);
        TR_CHECK_EQ(search.crossing(), c.crossing, "{}", c.world);
        TR_CHECK_EQ(search.probes().size(), tried.size(), "{}", c.world);
        TR_CHECK(tried.size() <= SearchSettings{}.most_probes, "{}", c.world);
    }
}

// An even first probe ends the search at 0 ms. The second, won six to none by the stream, would
// contradict that answer if it were stored; it must change neither the probes nor the crossing,
// nor start the search again.
TR_TEST(explorer_search_ignores_probes_after_its_end) {
    CrossingSearch search;
    search.add(Probe{0, 3, 3, 0});
    search.add(Probe{0, 6, 0, 0});
    TR_CHECK_EQ(search.probes().size(), 1u);
    TR_CHECK_EQ(search.crossing(), std::optional<double>(0));
    TR_CHECK(!search.next().has_value());
}

TR_TEST(explorer_search_says_how_it_ended) {
    struct Case {
        World outcomes;
        const char* text;
    };
    // These worlds behave as in the bisection test, so the numbers in the texts are the last
    // bracket or the farthest moment tried. A negative moment is put in words: -1020 is printed as
    // 1020 ms before the hook check.
    const Case cases[] = {
        {everywhere(3, 3, 0), "crossing at 0 ms: each road won about half the runs there"},
        {sharp_crossing(3.1),
         "crossing at 3.125 ms: between 3 ms, where the stream won most runs, and 3.25 ms, where "
         "the hook check did"},
        {sharp_crossing(300),
         "crossing at 299.5 ms: between 299 ms, where the stream won most runs, and 300 ms, where "
         "the hook check did (the search ran out of probes)"},
        {everywhere(6, 0, 0),
         "no crossing: the hook check never won most runs, even with the listener resumed 1020 ms "
         "after it started"},
        {everywhere(0, 6, 0),
         "no crossing: the stream never won most runs, even with the listener resumed 1020 ms "
         "before the hook check"},
        {everywhere(0, 0, 6), "no crossing: no run at 0 ms was won by one road alone"},
    };
    for (const Case& c : cases) {
        CrossingSearch search;
        // The list of moments is not needed here; the call is made to bring the search to its end,
        // which the text then describes.
        searched(search, c.outcomes);
        TR_CHECK_EQ(search_end_text(search), std::string(c.text));
    }
}

TR_TEST(explorer_runs_go_around_the_crossing) {
    struct Case {
        double crossing;
        std::vector<double> moments;
    };
    // Nine moments, 0.5 ms apart, reach 2 ms to either side and are rounded to tenths: around
    // 3.125 the first is 1.125, given as 1.1. Halves go away from zero, so around -5.25 the first,
    // -7.25, becomes -7.3.
    const Case cases[] = {
        {3.125, {1.1, 1.6, 2.1, 2.6, 3.1, 3.6, 4.1, 4.6, 5.1}},
        {0, {-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2}},
        {-5.25, {-7.3, -6.8, -6.3, -5.8, -5.3, -4.8, -4.3, -3.8, -3.3}},
    };
    for (const Case& c : cases) {
        const std::vector<double> moments = moments_around(c.crossing);
        TR_CHECK_EQ(moments, c.moments, "{}", c.crossing);
        std::string error;
        // Rounding to tenths keeps the printed text short, but it must still parse to exactly the
        // same values, or a repeated sweep would run at other moments.
        TR_CHECK_EQ(parse_resumes(points_text(moments), error),
                    std::optional<std::vector<double>>(moments),
                    "the printed sweep repeats the runs: {}", points_text(moments));
    }
}

// A run's plan depends on the sweep, the seed, the index and the jitter, not on runs planned
// before it. Shards can therefore plan their own runs apart and still agree on what each index
// means.
TR_TEST(explorer_plan_is_fixed_by_seed_and_run) {
    const Sweep sweep{{0, 10, 20}, {Fault{}, Fault{FaultKind::Kill, 0, true, 0}}};
    std::set<double> jitters;
    for (std::uint64_t index = 0; index < 60; ++index) {
        const RunPlan plan = plan_run(sweep, 7, index, 2);
        const RunPlan again = plan_run(sweep, 7, index, 2);
        TR_CHECK_EQ(plan.delay_ms, again.delay_ms, "run {}", index);
        TR_CHECK_EQ(plan.kill_at_ms, again.kill_at_ms, "run {}", index);
        // The points turn fastest and the fault changes after each full round of them, so six
        // indexes cover the three points with both faults. Index 4 takes point 1, which is 10 ms,
        // and fault 1, the kill.
        TR_CHECK_EQ(plan.nominal_delay_ms, sweep.points_ms[index % 3]);
        // A sweep of hook delays must leave both resume values unset: their presence is what marks
        // a resume sweep.
        TR_CHECK(!plan.resume_ms.has_value() && !plan.nominal_resume_ms.has_value());
        TR_CHECK_EQ(plan.fault, sweep.faults[(index / 3) % 2], "run {}", index);
        TR_CHECK(std::fabs(plan.delay_ms - plan.nominal_delay_ms) <= 1 || plan.delay_ms == 0,
                 "run {}: {} for {}", index, plan.delay_ms, plan.nominal_delay_ms);
        // The hook cannot be started before time zero, so jitter around the point 0 must not give
        // a negative delay.
        TR_CHECK(plan.delay_ms >= 0);
        if (plan.fault.kind == FaultKind::Kill) {
            // A random kill is settled in the plan, as a moment from 0 up to but not including the
            // range's end, so repeating the run kills at the same moment.
            TR_CHECK(*plan.kill_at_ms >= 0 && *plan.kill_at_ms < kRandomKillRangeMs);
        } else {
            TR_CHECK(!plan.kill_at_ms.has_value());
        }
        jitters.insert(plan.delay_ms - plan.nominal_delay_ms);
    }
    // The bound is well below the 60 runs because differences may coincide, notably at point 0,
    // where the delay cannot go below zero.
    TR_CHECK(jitters.size() > 30, "the jitter varies from run to run");
    TR_CHECK_NE(plan_run(sweep, 8, 1, 2).delay_ms, plan_run(sweep, 7, 1, 2).delay_ms,
                "another seed, another jitter");
}

TR_TEST(explorer_resume_plan_stops_the_listener_or_delays_the_hook) {
    // A resume at or after the hook check needs no hook delay; one before it becomes a delay of
    // the same length. Nominal -3 with an actual -2.8 gives a nominal delay of 3 and a delay of
    // 2.8.
    const Sweep sweep{{-3, 0, 2}, {Fault{}}, 0, Axis::ListenerResume};
    for (std::uint64_t index = 0; index < 30; ++index) {
        const RunPlan plan = plan_run(sweep, 7, index, 1);
        const double nominal = sweep.points_ms[index % 3];
        TR_CHECK_EQ(plan.nominal_resume_ms, std::optional<double>(nominal), "run {}", index);
        // A jitter of 1 spreads the moment by half a millisecond to either side. Around the
        // nominal 0 it may turn out negative: -0.3 means a hook delay of 0.3 while the nominal
        // delay stays 0.
        TR_CHECK(plan.resume_ms && std::fabs(*plan.resume_ms - nominal) <= 0.5, "run {}", index);
        // A listener resumed before the hook check is a hook check delayed after the resume.
        const double delay = *plan.resume_ms < 0 ? -*plan.resume_ms : 0;
        const double nominal_delay = nominal < 0 ? -nominal : 0;
        TR_CHECK_EQ(plan.delay_ms, delay, "run {}", index);
        TR_CHECK_EQ(plan.nominal_delay_ms, nominal_delay, "run {}", index);
        TR_CHECK_EQ(plan.resume_ms, plan_run(sweep, 7, index, 1).resume_ms, "run {}", index);
    }
    // A single run at a given moment gets exactly that moment, without jitter or fault, so that
    // its outcome speaks for the moment asked for.
    const RunPlan probe = plan_resume(4, 2.5, 100);
    TR_CHECK_EQ(probe.resume_ms, std::optional<double>(2.5));
    TR_CHECK_EQ(probe.delay_ms, 0.0);
    TR_CHECK_EQ(probe.fault, Fault{});
    TR_CHECK_EQ(probe.linger_ms, 100.0);
}

TR_TEST(explorer_judges_every_outcome) {
    struct Case {
        std::size_t stream;
        std::size_t hook;
        Outcome outcome;
        Violation violation;
    };
    // Outcome and violation are judged apart: two deliveries by the stream are still the stream's
    // outcome, yet a duplicate. A total of one delivery is right, more is a duplicate and none is
    // lost.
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
    // The counts alone would make this a clean win for the stream; an error overrides both
    // judgements.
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
    // Quotes and a line break must be escaped by the writer, since a raw line break would split
    // the record over two lines of the file.
    failed.error = "send must exit 0; stderr: \"quoted\"\n";
    RunRecord resumed = record(43, 0, 1, 0);
    resumed.nominal_resume_ms = -1.5;
    resumed.resume_ms = -1.25;
    resumed.delay_ms = 1.25;
    resumed.nominal_delay_ms = 1.5;
    for (const RunRecord& original : {killed, failed, resumed, record(0, 0, 2, 1)}) {
        const std::string line = to_json(original).dump();
        std::string error;
        const auto back = record_from_json(nlohmann::json::parse(line), error);
        TR_CHECK(back.has_value(), "{}: {}", line, error);
        // The records are compared by their JSON text, so reading a line and writing it again must
        // give it back character for character.
        TR_CHECK_EQ(to_json(*back).dump(), line);
    }
    std::string error;
    // A record of a hook delay sweep written before resumes were recorded.
    const auto older = record_from_json(
        nlohmann::json::parse(
            R"({"run":3,"delay_ms":2,"nominal_delay_ms":2,"fault":"none","stream_count":1,)"
            R"("hook_count":0,"stream_latency_ms":9,"hook_latency_ms":null,"error":null})"),
        error);
    TR_CHECK(older.has_value() && !older->resume_ms && !older->nominal_resume_ms, "{}", error);
    // The resume and its nominal value belong together: a record with neither is accepted, as
    // above, but one with just the actual resume is refused.
    const char* resume_alone =
        R"({"run":3,"delay_ms":0,"nominal_delay_ms":0,"resume_ms":2,"fault":"none",)"
        R"("stream_count":1,"hook_count":0,"stream_latency_ms":9,"hook_latency_ms":null,)"
        R"("error":null})";
    // The lines fail in different ways: not an object, missing fields, a run that is no number,
    // and half a resume. Each must come back as an empty result with a reason, not as an
    // exception.
    for (const char* line : {"[]", R"({"run":1})", R"({"run":"x","delay_ms":1})", resume_alone}) {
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
    // The rank is p percent of the count, rounded up, in the sorted values, and nothing is
    // interpolated. The median of four values has rank 2 and is 2, not 2.5; p99 of four has rank
    // 3.96, rounded up to 4. Input may be unsorted, and an empty list has no percentile.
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
    // Index 1 in the list is run 0. The pause splits it from run 1, which has the same delay, so
    // the two delays make three groups.
    records[1].fault = Fault{FaultKind::Pause, 200, false, 0};
    const Summary summary = summarise(records);
    TR_CHECK_EQ(summary.runs, 5u);
    TR_CHECK_EQ(summary.groups.size(), 3u);
    TR_CHECK_EQ(summary.violation_count(), 2u);
    // Run 2 was delivered by both roads and run 5 by neither; the list holds run numbers, not
    // positions in the input.
    TR_CHECK_EQ(summary.violating_runs, (std::vector<std::uint64_t>{2, 5}));
    const std::string text = summary_text(summary);
    TR_CHECK_MATCHES(text, "5 runs, 2 violations \\(duplicate 1, lost 1\\)\n");
    TR_CHECK_MATCHES(text, "violating runs: 2, 5\n");
    TR_CHECK_MATCHES(text, "\n +0 +none +1 +0 +1 +0 +0 +0 +- +21\\.0/21\\.0\n");
    TR_CHECK_MATCHES(text, "\n +0 +pause:200 +1 ");
    // The row at 10 ms holds runs 2, 3 and 5: one by the stream alone, none by the hook alone, one
    // by both and one by neither. Stream latencies are 12 and 13, hence 12.0/13.0; the hook has
    // just run 2's 22, so both figures are 22.0. A road without latencies shows a dash, as in the
    // row at 0 ms.
    TR_CHECK_MATCHES(text, "\n +10 +none +3 +1 +0 +1 +1 +0 +12\\.0/13\\.0 +22\\.0/22\\.0\n");
    TR_CHECK_MATCHES(summary_text(summarise({record(0, 0, 1, 0)})), "1 runs, no violation\n$");
}

TR_TEST(explorer_summary_tables_each_sweep) {
    // Run 1 has the same nominal delay, 0, as run 2, but its resume value puts it in the other
    // table. Runs 0 and 3 share a row labelled with the nominal 2.5, although they were resumed at
    // 2.6.
    const std::vector<RunRecord> records = {resumed_record(0, 2.5, 1, 0),
                                            resumed_record(1, -1, 1, 0), record(2, 0, 0, 1),
                                            resumed_record(3, 2.5, 0, 1)};
    const Summary summary = summarise(records);
    TR_CHECK_EQ(summary.groups.size(), 3u);
    const std::string text = summary_text(summary);
    TR_CHECK_MATCHES(text,
                     "^ delay ms fault +runs .*\n +0 +none +1 +0 +1 .*\n"
                     "resume ms fault +runs .*\n +-1 +none +1 +1 +0 .*\n +2\\.5 +none +2 +1 +1 ");
    TR_CHECK_MATCHES(text, "4 runs, no violation\n$");
}

TR_TEST(explorer_chart_is_a_whole_svg_document) {
    std::vector<RunRecord> records;
    for (std::uint64_t run = 0; run < 40; ++run) {
        records.push_back(record(run, static_cast<double>(run % 4) * 5, run % 3 == 0 ? 0 : 1,
                                 run % 3 == 0 ? 1 : 0));
    }
    records.back().fault = Fault{FaultKind::Kill, 0, true, 0};
    // Run 39 is divisible by 3 and so was delivered by the hook; a stream delivery on top makes it
    // the one violation the chart must report.
    records.back().stream_count = 1;  // a duplicate, under a second fault
    const std::string svg = chart_svg(summarise(records));
    TR_CHECK(svg.starts_with("<?xml") || svg.starts_with("<svg"), "{:.80}", svg);
    TR_CHECK_MATCHES(svg, "</svg>\n?$");
    TR_CHECK_MATCHES(svg, "40 runs, 1 violations");
    TR_CHECK_MATCHES(svg, "kill:random");
    // The search covers the whole document, labels included, so no text in the chart may contain
    // these letters either.
    TR_CHECK_EQ(svg.find("nan"), std::string::npos, "every coordinate is a number");
    TR_CHECK_EQ(svg.find("inf"), std::string::npos, "every coordinate is a number");
    // An exploration that delivered nothing on one road still draws.
    TR_CHECK_MATCHES(chart_svg(summarise({record(0, 0, 0, 0)})), "</svg>\n?$");
}

TR_TEST(explorer_chart_shows_where_the_runs_went) {
    std::vector<RunRecord> records;
    for (std::uint64_t run = 0; run < 12; ++run) {
        // Runs 0 to 8 share the resume 1.5 and runs 9 to 11 the resume -0.5, while odd runs go to
        // the stream and even ones to the hook. Of the last three, 9 and 11 are the stream's,
        // which gives the 2 of 3 expected below.
        records.push_back(resumed_record(run, run < 9 ? 1.5 : -0.5, run % 2, 1 - run % 2));
    }
    // A single run of the other kind of sweep must get a chart of its own, with its own axis label
    // and run count, instead of joining the resume bars.
    records.push_back(record(12, 20, 1, 0));
    const std::string svg = chart_svg(summarise(records));
    TR_CHECK_MATCHES(svg, "fault none: outcome by listener resume \\(12 runs\\)");
    TR_CHECK_MATCHES(svg, "fault none: outcome by hook delay \\(1 runs\\)");
    TR_CHECK_MATCHES(svg, ">listener resumes, after the hook check starts \\(ms\\)<");
    TR_CHECK_MATCHES(svg, ">hook delay \\(ms\\)<");
    // Each bar's run count above it.
    TR_CHECK_MATCHES(svg, "font-size=\"8\" text-anchor=\"middle\">3</text>");
    TR_CHECK_MATCHES(svg, "font-size=\"8\" text-anchor=\"middle\">9</text>");
    TR_CHECK_MATCHES(svg, "<title>-0\\.5 ms, by stream: 2 of 3</title>");
}
