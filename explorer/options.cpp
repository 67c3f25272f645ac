/*
 * Turns the argument list into one Command or a UsageError, and writes the help text. A leading
 * "merge" sends the rest to parse_merge; otherwise ExploreOptions is filled with defaults and
 * take_explore_option overwrites them one option at a time. A single ArgumentReader is shared by
 * the loops and the option handlers, so whoever reads an option's value also moves the position
 * past it. Rules that tie two options together are checked after the loop, because the options may
 * come in any order.
 */
#include "explorer/options.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "explorer/crossing.hpp"
#include "explorer/number_text.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

namespace {

// Inclusive: 100000000 is accepted, 100000001 is refused.
constexpr std::uint64_t kMostRuns = 100'000'000;
// Small enough for any unsigned, so the cast in the --jobs branch cannot lose bits.
constexpr unsigned kMostJobs = 256;

// K counts from 1 on the command line and from 0 in Shard: "2/4" gives index 1, count 4. The text
// is cut at the first slash, so "1/2/3" leaves "2/3" for N, which is not a whole number and is
// refused.
std::optional<Shard> parse_shard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto k = parse_whole(text.substr(0, slash));
    const auto n = parse_whole(text.substr(slash + 1));
    // K must be known to be above 0 before the subtraction below, which would otherwise wrap round
    // to a huge index.
    if (!k || !n || *n == 0 || *k == 0 || *k > *n) {
        return std::nullopt;
    }
    return Shard{*k - 1, *n};
}

// Walks the arguments; each option that takes a value takes the next one.
class ArgumentReader {
  public:
    // Keeps a reference to the caller's vector, which must outlive the reader.
    explicit ArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool done() const { return at_ >= arguments_.size(); }
    // Makes no bounds check: call it only after done() has returned false. The reference points
    // into the caller's vector, so an option's name stays valid while its value is read.
    const std::string& next() { return arguments_[at_++]; }
    // Takes the next argument whatever it looks like, even with a leading dash: "--resume -2,0,2"
    // depends on that. With nothing left it returns nothing and keeps the reason for error().
    std::optional<std::string> value_for(const std::string& option) {
        if (done()) {
            error_ = fmt::format("{} needs a value", option);
            return std::nullopt;
        }
        return next();
    }
    const std::string& error() const { return error_; }

  private:
    const std::vector<std::string>& arguments_;
    std::size_t at_ = 0;
    std::string error_;
};

// Keeps the faults in the order given, repeats included, since plan_run cycles through them by
// position. The first bad item ends the parse, with parse_fault's reason left in `error`.
std::optional<std::vector<Fault>> parse_faults(std::string_view text, std::string& error) {
    std::vector<Fault> faults;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last item `comma` is npos, and npos - start is still at least as long as what
        // remains, so substr simply stops at the end of the text.
        const auto fault = parse_fault(text.substr(start, comma - start), error);
        if (!fault) {
            return std::nullopt;
        }
        faults.push_back(*fault);
        if (comma == std::string_view::npos) {
            return faults;
        }
        start = comma + 1;
    }
}

// The standard library returns 0 when it cannot tell the number of processors; one job is the
// least that makes progress.
unsigned default_jobs() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

// One option of the exploration: true when it was taken; `error` says why it was not.
bool take_explore_option(const std::string& option, ArgumentReader& reader, ExploreOptions& options,
                         std::string& error) {
    const auto value = [&]() -> std::optional<std::string> { return reader.value_for(option); };
    // The one option here without a value, so it must be handled before value() is called, which
    // would swallow the argument after it.
    if (option == "--no-progress") {
        options.progress = false;
        return true;
    }
    // Checked before a value is read, so an unknown option at the end of the line is reported as
    // unknown and not as lacking a value. A name added here also needs its own branch below, or
    // the last else would store its value as the chart path.
    static constexpr std::string_view kValueOptions[] = {
        "--tool",   "--runs",  "--jobs", "--delays", "--resume",  "--jitter",
        "--linger", "--fault", "--seed", "--shard",  "--records", "--chart"};
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), option) ==
        std::end(kValueOptions)) {
        error = fmt::format("unknown option \"{}\"", option);
        return false;
    }
    const std::optional<std::string> text = value();
    if (!text) {
        error = reader.error();
        return false;
    }
    if (option == "--tool") {
        options.tool = *text;
        // Resolved against the current directory now, so that a later change of directory cannot
        // alter which file is meant.
        if (!options.tool.is_absolute()) {
            options.tool = std::filesystem::absolute(options.tool);
        }
    } else if (option == "--runs") {
        const auto runs = parse_whole(*text);
        if (!runs || *runs == 0 || *runs > kMostRuns) {
            error = fmt::format("--runs takes a whole number from 1 to {}, got \"{}\"", kMostRuns,
                                *text);
            return false;
        }
        options.runs = *runs;
    } else if (option == "--jobs") {
        const auto jobs = parse_whole(*text);
        if (!jobs || *jobs == 0 || *jobs > kMostJobs) {
            error = fmt::format("--jobs takes a whole number from 1 to {}, got \"{}\"", kMostJobs,
                                *text);
            return false;
        }
        options.jobs = static_cast<unsigned>(*jobs);
    } else if (option == "--delays") {
        // On failure the parser has already written `error`, so only the result needs testing. A
        // repeated --delays replaces the earlier list instead of adding to it.
        options.delays_ms = parse_delays(*text, error);
        return options.delays_ms.has_value();
    } else if (option == "--resume") {
        options.resumes_ms = parse_resumes(*text, error);
        return options.resumes_ms.has_value();
    } else if (option == "--jitter" || option == "--linger") {
        const auto milliseconds = parse_milliseconds(*text, 1000);
        if (!milliseconds) {
            error = fmt::format("{} takes milliseconds from 0 to 1000, got \"{}\"", option, *text);
            return false;
        }
        (option == "--jitter" ? options.jitter_ms : options.linger_ms) = *milliseconds;
    } else if (option == "--fault") {
        auto faults = parse_faults(*text, error);
        if (!faults) {
            return false;
        }
        // Replaces the default list, which holds a single Fault{}. To keep undisturbed runs next
        // to faulty ones, "none" has to be in the list: "none,kill:5".
        options.faults = std::move(*faults);
    } else if (option == "--seed") {
        // Stored as an optional, so a seed of 0 given by the user stays distinct from no seed at
        // all.
        options.seed = parse_whole(*text);
        if (!options.seed) {
            error = fmt::format("--seed takes a whole number, got \"{}\"", *text);
            return false;
        }
    } else if (option == "--shard") {
        const auto shard = parse_shard(*text);
        if (!shard) {
            error = fmt::format("--shard takes K/N with 1 <= K <= N, got \"{}\"", *text);
            return false;
        }
        options.shard = *shard;
    } else if (option == "--records") {
        options.records = *text;
    } else {
        // Only --chart can get here: kValueOptions has turned away unknown names and the branches
        // above cover the others.
        options.chart = *text;
    }
    return true;
}

// Reads what follows "merge"; files and --chart may be mixed in any order. Arguments are judged
// from left to right, so help wins over whatever comes after it but not over an earlier bad
// option.
std::variant<Command, UsageError> parse_merge(ArgumentReader& reader) {
    MergeOptions options;
    while (!reader.done()) {
        const std::string& argument = reader.next();
        if (argument == "--chart") {
            const auto chart = reader.value_for(argument);
            if (!chart) {
                return UsageError{reader.error()};
            }
            options.chart = *chart;
        } else if (argument == "-h" || argument == "--help") {
            // This test must come before the one for a leading dash, which would call the help
            // options unknown.
            return Command{ShowHelp{}};
        } else if (argument.starts_with("-") && argument != "-") {
            return UsageError{fmt::format("unknown option \"{}\" for merge", argument)};
        } else {
            // A lone "-" also lands here and is kept as a file name.
            options.record_files.emplace_back(argument);
        }
    }
    if (options.record_files.empty()) {
        return UsageError{"merge needs at least one records file"};
    }
    return Command{options};
}

}  // namespace

// With no arguments at all this yields an exploration with the defaults. "merge" counts only as
// the first argument; later on it is either an option's value or an unknown option.
std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& default_tool) {
    ArgumentReader reader(arguments);
    if (!arguments.empty() && arguments.front() == "merge") {
        // Steps over the word "merge", which parse_merge would otherwise take for a records file.
        reader.next();
        return parse_merge(reader);
    }
    ExploreOptions options;
    options.tool = default_tool;
    options.jobs = default_jobs();
    while (!reader.done()) {
        const std::string& option = reader.next();
        // Seen only where an option is expected: in "--records -h" the reader has already handed
        // "-h" over as the file name.
        if (option == "-h" || option == "--help") {
            return Command{ShowHelp{}};
        }
        std::string error;
        if (!take_explore_option(option, reader, options, error)) {
            return UsageError{error};
        }
    }
    if (options.delays_ms && options.resumes_ms) {
        return UsageError{
            "--delays and --resume are two sweeps: give one (--delays runs the listener freely, "
            "--resume stops it until its moment)"};
    }
    // "--shard 1/1" passes without a sweep, since a count of 1 means the whole exploration and no
    // other machine has to agree on the plan.
    if (options.shard.count > 1 && !options.delays_ms && !options.resumes_ms) {
        return UsageError{
            "--shard needs --delays or --resume: every shard must plan the same runs, and the "
            "crossing found by the search differs from machine to machine"};
    }
    return Command{options};
}

// The placeholders are filled in order: tool path, window points, window step, kill range. The
// other defaults (200 runs, jitter 1, linger 100) are typed into the text and must be changed
// together with ExploreOptions. A literal brace in the text would have to be doubled for fmt.
std::string help_text(const std::filesystem::path& default_tool) {
    return fmt::format(
        R"(Usage: race_explorer [OPTIONS]
       race_explorer merge [--chart FILE] RECORDS...

Runs the stream-and-hook race of a vask tool many times, over a sweep of moments and under
faults, and checks every run: the message must be delivered exactly once, by the stream or
by the hook check. Prints a summary table; exits 0 when no violation was seen (the search's
runs included), 1 when one was, 2 for bad usage.

By default the listener is stopped before send, and a search first finds the crossing: the
moment, after the hook check starts, at which the resumed listener and the hook check each
win about half the runs. The runs are then spent around it. The header prints the sweep as
--resume LIST: give it back, with the same --seed and --fault, to repeat every run's plan
without searching.

Options:
  --tool PATH       the vask executable (default: {})
  --runs N          how many runs (default 200)
  --jobs J          runs at once (default: the number of processors)
  --delays LIST     sweep the hook check's delay after send instead, in milliseconds, the
                    listener running freely: 0,5,10 or 0-20 or 0-20:2
  --resume LIST     sweep these moments, in milliseconds after the hook check starts, at
                    which the listener resumes; negative: it resumes as send ends and the
                    hook check starts that much later (-2,0,2 or -4-4:0.5)
                    (default: {} moments {:g} ms apart around the crossing searched)
  --jitter MS       spread of the random jitter around each delay (default 1)
  --linger MS       after a hook check that delivered, how long the listener stays up to
                    show a second copy on its stream (default 100)
  --fault LIST      faults, comma-separated (default none):
                      none           no fault
                      pause[:MS]     SIGSTOP the listener before send, SIGCONT after MS (200),
                                     and not before its resume moment
                      kill:MS        SIGKILL the listener MS after send
                      kill:random    SIGKILL the listener at a drawn moment up to {:g} ms after send
                      load[:N]       N busy threads during the run (default: processors)
  --seed N          seed of the jitter and the drawn moments (default: from the clock)
  --shard K/N       run only the runs whose number is K-1 modulo N (needs --delays or
                    --resume)
  --records FILE    write one JSON line per run
  --chart FILE      write an SVG chart: outcome and latency at each delay or resume moment
  --no-progress     no progress bar, even on a terminal
  -h, --help        this text

merge reads records files (from shards, say) and prints their summary, with a chart when
--chart is given; it exits 1 when a record shows a violation.
)",
        default_tool.string(), kWindowPoints, kWindowStepMs, kRandomKillRangeMs);
}

}  // namespace explorer
