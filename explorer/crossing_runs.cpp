/*
 * Drives the crossing search with real runs of the scenario. The search names a moment, a batch of
 * runs is made there, and their tally goes back to it, until it names no further moment. One
 * SearchRuns passes through the batches and carries the run count and the violations found so far.
 */
#include "explorer/crossing_runs.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "explorer/exploration_run.hpp"
#include "explorer/jobs.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

namespace {

std::string probe_text(const Probe& probe) {
    std::string text = fmt::format("  {:>8g} ms: stream won {}, hook check won {}", probe.resume_ms,
                                   probe.stream, probe.hook);
    if (probe.undecided > 0) {
        text += fmt::format(", both, neither or error {}", probe.undecided);
    }
    return text;
}

// The search's runs are in no record file, so a run that could not be judged says why here.
void print_errors(const std::vector<RunRecord>& records) {
    for (const RunRecord& record : records) {
        if (record.error) {
            fmt::print("    run {}: error: {}\n", record.run, *record.error);
        }
    }
}

Probe probe_at(double resume_ms, unsigned jobs, double linger_ms, SearchRuns& found) {
    std::vector<RunRecord> records(kProbeRuns);
    // Numbering goes on across batches: with 6 runs in each, the third batch starts at 12.
    const std::uint64_t first = found.runs;
    run_in_jobs(kProbeRuns, jobs, [&](std::size_t slot) {
        // Each call writes only its own slot, so the records need no lock; they are read after
        // run_in_jobs has returned.
        records[slot] = explore_once(plan_resume(first + slot, resume_ms, linger_ms));
    });
    Probe probe{resume_ms};
    for (const RunRecord& record : records) {
        const Outcome outcome = record.outcome();
        // Each record raises exactly one counter, so the three add up to kProbeRuns.
        ++(outcome == Outcome::Stream ? probe.stream
           : outcome == Outcome::Hook ? probe.hook
                                      : probe.undecided);
        if (const Violation violation = record.violation(); violation != Violation::None) {
            ++found.violations[violation];
        }
    }
    found.runs += records.size();
    fmt::print("{}\n", probe_text(probe));
    print_errors(records);
    return probe;
}

}  // namespace

SearchRuns search_crossing(unsigned jobs, double linger_ms) {
    SearchRuns found;
    fmt::print(
        "searching the crossing, {} runs at each moment the listener resumes after the hook check "
        "starts:\n",
        kProbeRuns);
    std::fflush(stdout);
    while (const std::optional<double> moment = found.search.next()) {
        const Probe probe = probe_at(*moment, jobs, linger_ms, found);
        std::fflush(stdout);
        // next() only returns the stored moment; without this call the loop would probe the same
        // one forever.
        found.search.add(probe);
    }
    return found;
}

}  // namespace explorer
