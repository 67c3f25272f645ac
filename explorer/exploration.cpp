#include "explorer/exploration.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "explorer/chart.hpp"
#include "explorer/exploration_run.hpp"
#include "explorer/progress.hpp"
#include "explorer/run_record.hpp"
#include "explorer/summary.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalibrationRuns = 5;
constexpr double kCalibrationDelayMs = 100;
// Used when the stream never delivered while calibrating.
constexpr const char* kFallbackDelays = "0-50:5";

void report_error(const std::string& message) {
    std::cerr << "race_explorer: error: " << message << "\n";
}

// The stream's delivery time: the median over a few runs whose hook check comes late enough
// for the stream to win.
std::optional<double> measure_stream_delivery() {
    const Sweep calibration{{kCalibrationDelayMs}, {Fault{}}};
    std::vector<double> latencies;
    for (int run = 0; run < kCalibrationRuns; ++run) {
        const RunRecord record = explore_once(plan_run(calibration, 0, run, 0));
        if (record.stream_latency_ms) {
            latencies.push_back(*record.stream_latency_ms);
        }
    }
    return percentile(latencies, 50);
}

std::vector<double> chosen_delays(const ExploreOptions& options) {
    if (options.delays_ms) {
        return *options.delays_ms;
    }
    const std::optional<double> delivery = measure_stream_delivery();
    std::string ignored;
    std::vector<double> delays =
        delivery ? sweep_around(*delivery) : *parse_delays(kFallbackDelays, ignored);
    if (delivery) {
        fmt::print("calibration: the stream delivered in {:.2f} ms (median of {} runs)\n",
                   *delivery, kCalibrationRuns);
    } else {
        fmt::print("calibration: the stream never delivered in {} runs\n", kCalibrationRuns);
    }
    return delays;
}

std::uint64_t clock_seed() {
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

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
        const std::lock_guard lock(mutex_);
        file_ << to_json(record).dump() << '\n' << std::flush;
        failed_ = failed_ || !file_;
    }

    bool failed() const { return failed_; }

  private:
    std::mutex mutex_;
    std::ofstream file_;
    bool failed_ = false;
};

std::vector<RunRecord> run_all(const Sweep& sweep, std::uint64_t seed,
                               const ExploreOptions& options,
                               const std::vector<std::uint64_t>& indices, RecordSink& sink) {
    std::vector<RunRecord> records(indices.size());
    std::atomic<std::size_t> next{0};
    ProgressBar progress(indices.size(), options.progress);
    auto job = [&] {
        for (std::size_t slot = next++; slot < indices.size(); slot = next++) {
            records[slot] = explore_once(plan_run(sweep, seed, indices[slot], options.jitter_ms));
            sink.write(records[slot]);
            progress.advance(records[slot].violation() != Violation::None);
        }
    };
    // The tools a run starts die with the thread that started them, so every job keeps its
    // thread until the end.
    std::vector<std::thread> jobs;
    const unsigned job_count = static_cast<unsigned>(
        std::min<std::size_t>(options.jobs, std::max<std::size_t>(1, indices.size())));
    for (unsigned i = 0; i < job_count; ++i) {
        jobs.emplace_back(job);
    }
    for (std::thread& thread : jobs) {
        thread.join();
    }
    return records;
}

bool write_chart(const std::filesystem::path& path, const Summary& summary) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file << chart_svg(summary);
    file.close();
    if (!file) {
        report_error(fmt::format("cannot write the chart to {}", path.string()));
        return false;
    }
    return true;
}

int finish(const Summary& summary, const std::optional<std::filesystem::path>& chart) {
    fmt::print("{}", summary_text(summary));
    std::fflush(stdout);
    if (chart && !write_chart(*chart, summary)) {
        return 2;
    }
    return summary.violation_count() == 0 ? 0 : 1;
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
    if (!std::filesystem::is_regular_file(options.tool, ignored) ||
        ::access(options.tool.c_str(), X_OK) != 0) {
        report_error(fmt::format("the tool {} is not an executable file", options.tool.string()));
        return 2;
    }
    RecordSink sink;
    if (!sink.open(options.records)) {
        report_error(fmt::format("cannot write the records to {}", options.records->string()));
        return 2;
    }
    const std::uint64_t seed = options.seed.value_or(clock_seed());
    const Sweep sweep{chosen_delays(options), options.faults, options.linger_ms};
    const std::vector<std::uint64_t> indices = runs_of_shard(options.runs, options.shard);
    fmt::print("exploring {} with {} runs{}, {} at once: --delays {} --fault {} --seed {}\n",
               options.tool.string(), indices.size(),
               options.shard.count > 1
                   ? fmt::format(" (shard {}/{} of {})", options.shard.index + 1,
                                 options.shard.count, options.runs)
                   : std::string(),
               options.jobs, delays_text(sweep.delays_ms), fault_list(sweep.faults), seed);
    std::fflush(stdout);

    const auto started = Clock::now();
    const std::vector<RunRecord> records = run_all(sweep, seed, options, indices, sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    fmt::print("{} runs in {:.1f} s ({:.1f} runs/s)\n", records.size(), seconds,
               static_cast<double>(records.size()) / std::max(seconds, 1e-9));
    if (sink.failed()) {
        report_error(fmt::format("writing the records to {} failed", options.records->string()));
        return 2;
    }
    return finish(summarise(records), options.chart);
}

int merge(const MergeOptions& options) {
    std::vector<RunRecord> records;
    std::set<std::uint64_t> seen;
    for (const std::filesystem::path& path : options.record_files) {
        std::ifstream file(path);
        if (!file) {
            report_error(fmt::format("cannot read {}", path.string()));
            return 2;
        }
        std::string text;
        for (std::size_t number = 1; std::getline(file, text); ++number) {
            if (text.empty()) {
                continue;
            }
            std::string error;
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
