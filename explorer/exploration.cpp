/*
 * Carries an exploration from its options to an exit status: it settles which points to sweep,
 * runs this shard's share of the runs across threads, and hands the records to the summary and the
 * chart. Records can also go to a file as their runs end, and the merge reads such files back and
 * finishes through the same summary and chart. A file that cannot be read or written gives status
 * 2, ahead of the 1 for violations.
 */
#include "explorer/exploration.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "explorer/chart.hpp"
#include "explorer/crossing_runs.hpp"
#include "explorer/exploration_run.hpp"
#include "explorer/jobs.hpp"
#include "explorer/progress.hpp"
#include "explorer/run_record.hpp"
#include "explorer/summary.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

namespace {

using Clock = std::chrono::steady_clock;

void report_error(const std::string& message) {
    std::cerr << "race_explorer: error: " << message << "\n";
}

// What the exploration sweeps, and what the search for it saw.
struct ChosenSweep {
    Axis axis = Axis::ListenerResume;
    std::vector<double> points_ms;
    std::size_t search_runs = 0;
    std::map<Violation, std::size_t> search_violations;
};

// Turns the search's result into points on the resume axis. Without a crossing the points are laid
// around 0 ms, so there is still a sweep to run. The search's run count and violations travel
// along, since its records are not kept.
ChosenSweep searched_sweep(const ExploreOptions& options) {
    SearchRuns found = search_crossing(options.jobs, options.linger_ms);
    const std::optional<double> crossing = found.search.crossing();
    fmt::print("{} ({} runs){}\n", search_end_text(found.search), found.runs,
               crossing ? "" : "; the runs go around 0 ms instead");
    return ChosenSweep{Axis::ListenerResume, moments_around(crossing.value_or(0)), found.runs,
                       std::move(found.violations)};
}

// Points given by the user win over a search, and delays win over resume moments when both are
// set. Those two cases leave the search's counts at zero.
ChosenSweep chosen_sweep(const ExploreOptions& options) {
    if (options.delays_ms) {
        return ChosenSweep{Axis::HookDelay, *options.delays_ms, 0, {}};
    }
    if (options.resumes_ms) {
        return ChosenSweep{Axis::ListenerResume, *options.resumes_ms, 0, {}};
    }
    return searched_sweep(options);
}

std::uint64_t clock_seed() {
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// Deals the runs out in turn, so shards 0 to count - 1 together cover each index once: with 8 runs
// and 3 shards, index 1 gets runs 1, 4 and 7. The count must be at least 1 for the loop to move
// on. A shard whose index is not below the number of runs gets none.
std::vector<std::uint64_t> runs_of_shard(std::uint64_t runs, const Shard& shard) {
    std::vector<std::uint64_t> indices;
    for (std::uint64_t index = shard.index; index < runs; index += shard.count) {
        indices.push_back(index);
    }
    return indices;
}

// Written as each run ends, in the order they end, one whole line at a time.
class RecordSink {
  public:
    bool open(const std::optional<std::filesystem::path>& path) {
        // Having no path is a success: the file stays closed and write() then does nothing.
        if (!path) {
            return true;
        }
        file_.open(*path, std::ios::out | std::ios::trunc);
        return file_.is_open();
    }

    void write(const RunRecord& record) {
        if (!file_.is_open()) {
            return;
        }
        // Job threads share the sink, so the lock keeps one record's line from mixing with
        // another's. The flush puts a finished run in the file even if the exploration is stopped
        // later.
        const std::lock_guard lock(mutex_);
        file_ << to_json(record).dump() << '\n' << std::flush;
        // Sticky: one failed write marks the whole file as failed. The flag is read without the
        // lock, which suits a caller that asks after the job threads have been joined.
        failed_ = failed_ || !file_;
    }

    bool failed() const { return failed_; }

  private:
    std::mutex mutex_;
    std::ofstream file_;
    bool failed_ = false;
};

// Records come back in the order of `indices`, whichever run ends first, because each job fills
// the slot it was given. The file gets them in order of completion instead.
std::vector<RunRecord> run_all(const Sweep& sweep, std::uint64_t seed,
                               const ExploreOptions& options,
                               const std::vector<std::uint64_t>& indices, RecordSink& sink) {
    std::vector<RunRecord> records(indices.size());
    ProgressBar progress(indices.size(), options.progress);
    run_in_jobs(indices.size(), options.jobs, [&](std::size_t slot) {
        records[slot] = explore_once(plan_run(sweep, seed, indices[slot], options.jitter_ms));
        sink.write(records[slot]);
        progress.advance(records[slot].violation() != Violation::None);
    });
    return records;
}

bool write_chart(const std::filesystem::path& path, const Summary& summary) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file << chart_svg(summary);
    // Closing first flushes what is still buffered, so the check below also catches a failure in
    // that last write, as on a full disk.
    file.close();
    if (!file) {
        report_error(fmt::format("cannot write the chart to {}", path.string()));
        return false;
    }
    return true;
}

// `earlier_violations`: seen before the summarised runs, by the search.
int finish(const Summary& summary, const std::optional<std::filesystem::path>& chart,
           std::size_t earlier_violations = 0) {
    fmt::print("{}", summary_text(summary));
    std::fflush(stdout);
    // A chart that cannot be written returns 2 even when there are violations, but the summary has
    // been printed by then.
    if (chart && !write_chart(*chart, summary)) {
        return 2;
    }
    return summary.violation_count() + earlier_violations == 0 ? 0 : 1;
}

std::size_t total(const std::map<Violation, std::size_t>& violations) {
    std::size_t sum = 0;
    for (const auto& [violation, count] : violations) {
        sum += count;
    }
    return sum;
}

// The search's violations, after the summary that leaves them out.
void print_search_violations(const ChosenSweep& sweep) {
    if (sweep.search_violations.empty()) {
        return;
    }
    std::vector<std::string> kinds;
    for (const auto& [violation, count] : sweep.search_violations) {
        kinds.push_back(fmt::format("{} {}", violation_name(violation), count));
    }
    fmt::print("the search's {} runs, not in the table: {} violations ({})\n", sweep.search_runs,
               total(sweep.search_violations), fmt::join(kinds, ", "));
}

std::string fault_list(const std::vector<Fault>& faults) {
    std::vector<std::string> texts;
    for (const Fault& fault : faults) {
        texts.push_back(fault_text(fault));
    }
    return fmt::format("{}", fmt::join(texts, ","));
}

}  // namespace

int explore(const ExploreOptions& options) {
    std::error_code ignored;
    // Both tests are needed: a directory can pass the execute check, and a regular file may lack
    // the permission.
    if (!std::filesystem::is_regular_file(options.tool, ignored) ||
        ::access(options.tool.c_str(), X_OK) != 0) {
        report_error(fmt::format("the tool {} is not an executable file", options.tool.string()));
        return 2;
    }
    RecordSink sink;
    // Opened before the search and the runs, so a bad path ends the command before any time is
    // spent. Opening also empties an existing file.
    if (!sink.open(options.records)) {
        report_error(fmt::format("cannot write the records to {}", options.records->string()));
        return 2;
    }
    // Printed with the plan below, so that a seed taken from the clock can be given again.
    const std::uint64_t seed = options.seed.value_or(clock_seed());
    const ChosenSweep chosen = chosen_sweep(options);
    const Sweep sweep{chosen.points_ms, options.faults, options.linger_ms, chosen.axis};
    const std::vector<std::uint64_t> indices = runs_of_shard(options.runs, options.shard);
    // The options that plan these very runs again, without a search.
    fmt::print("exploring {} with {} runs{}, {} at once: --{} {} --fault {} --seed {}\n",
               options.tool.string(), indices.size(),
               options.shard.count > 1
                   ? fmt::format(" (shard {}/{} of {})", options.shard.index + 1,
                                 options.shard.count, options.runs)
                   : std::string(),
               options.jobs, sweep.axis == Axis::HookDelay ? "delays" : "resume",
               points_text(sweep.points_ms), fault_list(sweep.faults), seed);
    std::fflush(stdout);

    const auto started = Clock::now();
    const std::vector<RunRecord> records = run_all(sweep, seed, options, indices, sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The lower bound keeps the division defined if the clock shows no time passed.
    fmt::print("{} runs in {:.1f} s ({:.1f} runs/s)\n", records.size(), seconds,
               static_cast<double>(records.size()) / std::max(seconds, 1e-9));
    // The job threads have ended by now, so the flag is final. A failure returns before the
    // summary and the chart are made.
    if (sink.failed()) {
        report_error(fmt::format("writing the records to {} failed", options.records->string()));
        return 2;
    }
    // The search's violations count towards the status although the summary covers only the
    // sweep's records: a clean sweep after one violation in the search still gives 1.
    const int status = finish(summarise(records), options.chart, total(chosen.search_violations));
    print_search_violations(chosen);
    return status;
}

int merge(const MergeOptions& options) {
    std::vector<RunRecord> records;
    // Spans all the files, so a run is refused whether it repeats within one file or in two, as
    // when the same shard is given twice. Counting it twice would skew the summary.
    std::set<std::uint64_t> seen;
    for (const std::filesystem::path& path : options.record_files) {
        std::ifstream file(path);
        if (!file) {
            report_error(fmt::format("cannot read {}", path.string()));
            return 2;
        }
        std::string text;
        for (std::size_t number = 1; std::getline(file, text); ++number) {
            // Empty lines are skipped but still counted, so the number in an error matches the
            // line in the file.
            if (text.empty()) {
                continue;
            }
            std::string error;
            // With exceptions off, text that is not JSON gives a discarded value. `error` then
            // stays empty and the message goes without a reason.
            const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
            const std::optional<RunRecord> record =
                line.is_discarded() ? std::nullopt : record_from_json(line, error);
            if (!record) {
                report_error(fmt::format("{}:{}: not a run record{}", path.string(), number,
                                         error.empty() ? "" : ": " + error));
                return 2;
            }
            if (!seen.insert(record->run).second) {
                report_error(fmt::format("{}:{}: run {} is recorded twice", path.string(), number,
                                         record->run));
                return 2;
            }
            records.push_back(*record);
        }
    }
    fmt::print("merged {} runs from {} files\n", records.size(), options.record_files.size());
    return finish(summarise(records), options.chart);
}

}  // namespace explorer
