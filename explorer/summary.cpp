/*
 * Groups run records by sweep point and fault, and prints the groups as tables with totals.
 * summarise collects counts and raw latencies in a sorted map, then turns the latencies into
 * percentiles and flattens the map into Summary::groups. summary_text relies on that order: it
 * starts a new table whenever the axis changes from one group to the next.
 */
#include "explorer/summary.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

namespace explorer {

namespace {

constexpr std::size_t kViolatingRunsShown = 20;

// Both percentiles come from the same values, so they are present or absent together and testing
// one is enough.
std::string latency_cell(const Latency& latency) {
    if (!latency.median_ms) {
        return "-";
    }
    return fmt::format("{:.1f}/{:.1f}", *latency.median_ms, *latency.p99_ms);
}

Latency latency_of(const std::vector<double>& values) {
    return Latency{percentile(values, 50), percentile(values, 99)};
}

std::size_t count_of(const std::map<Outcome, std::size_t>& outcomes, Outcome outcome) {
    const auto found = outcomes.find(outcome);
    return found == outcomes.end() ? 0 : found->second;
}

}  // namespace

// Takes a copy because it sorts. For 10, 20, 30, 40 the 50th percentile has rank ceil(0.5 * 4) =
// 2, giving 20, and the 99th has rank ceil(3.96) = 4, giving 40; with fewer than 100 values the
// 99th is simply the largest.
std::optional<double> percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
    // The clamp keeps the rank between 1 and the size, so the index stays inside the vector even
    // when p is out of range.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Equals the number of violating runs, as summarise adds at most one violation for each record.
std::size_t Summary::violation_count() const {
    return std::accumulate(violations.begin(), violations.end(), std::size_t{0},
                           [](std::size_t sum, const auto& entry) { return sum + entry.second; });
}

Summary summarise(const std::vector<RunRecord>& records) {
    struct Collected {
        GroupSummary group;
        std::vector<double> stream_latencies;
        std::vector<double> hook_latencies;
    };
    // A fault's position in this list is part of the group key, so faults sort by first appearance
    // and not by their text.
    std::vector<std::string> fault_order;
    std::map<std::tuple<Axis, double, std::size_t>, Collected> groups;
    Summary summary;
    std::vector<RunRecord> ordered = records;
    // Sorting by run number first makes the fault order and violating_runs independent of the
    // order in which the records arrive.
    std::sort(ordered.begin(), ordered.end(),
              [](const RunRecord& a, const RunRecord& b) { return a.run < b.run; });
    for (const RunRecord& record : ordered) {
        const std::string fault = fault_text(record.fault);
        auto position = std::find(fault_order.begin(), fault_order.end(), fault);
        if (position == fault_order.end()) {
            position = fault_order.insert(fault_order.end(), fault);
        }
        // The delay cannot tell the axes apart: a resume moment of -3 is planned with a nominal
        // hook delay of 3 as well.
        const Axis axis = record.nominal_resume_ms ? Axis::ListenerResume : Axis::HookDelay;
        const double point = record.nominal_resume_ms.value_or(record.nominal_delay_ms);
        // The point is compared as an exact double. That works because it is the value before
        // jitter, which the runs of one point share.
        const auto key =
            std::make_tuple(axis, point, static_cast<std::size_t>(position - fault_order.begin()));
        Collected& collected = groups[key];
        collected.group.axis = axis;
        collected.group.point_ms = point;
        collected.group.fault = fault;
        ++collected.group.runs;
        ++collected.group.outcomes[record.outcome()];
        if (record.stream_latency_ms) {
            collected.stream_latencies.push_back(*record.stream_latency_ms);
        }
        if (record.hook_latency_ms) {
            collected.hook_latencies.push_back(*record.hook_latency_ms);
        }
        ++summary.runs;
        if (const Violation violation = record.violation(); violation != Violation::None) {
            ++summary.violations[violation];
            summary.violating_runs.push_back(record.run);
        }
    }
    // The map's order (axis, point, fault position) becomes the order of the groups. Each group is
    // moved out only once its latencies are filled in.
    for (auto& [key, collected] : groups) {
        collected.group.stream_latency = latency_of(collected.stream_latencies);
        collected.group.hook_latency = latency_of(collected.hook_latencies);
        summary.groups.push_back(std::move(collected.group));
    }
    return summary;
}

std::string summary_text(const Summary& summary) {
    std::string text;
    std::optional<Axis> table;
    for (const GroupSummary& group : summary.groups) {
        // `table` starts empty and so differs from any axis, which makes the first group print a
        // header.
        if (group.axis != table) {
            table = group.axis;
            // The column widths must match those of the row format below. The label is built by an
            // inner format so that it is aligned as a whole: "resume ms" fills the nine columns
            // exactly.
            text += fmt::format("{:>9} {:<12} {:>6} {:>7} {:>6} {:>6} {:>8} {:>6} {:>17} {:>17}\n",
                                fmt::format("{} ms", axis_name(group.axis)), "fault", "runs",
                                "stream", "hook", "both", "neither", "error", "stream p50/p99 ms",
                                "hook p50/p99 ms");
        }
        text += fmt::format(
            "{:>9g} {:<12} {:>6} {:>7} {:>6} {:>6} {:>8} {:>6} {:>17} {:>17}\n", group.point_ms,
            group.fault, group.runs, count_of(group.outcomes, Outcome::Stream),
            count_of(group.outcomes, Outcome::Hook), count_of(group.outcomes, Outcome::Both),
            count_of(group.outcomes, Outcome::Neither), count_of(group.outcomes, Outcome::Error),
            latency_cell(group.stream_latency), latency_cell(group.hook_latency));
    }
    const std::size_t violations = summary.violation_count();
    if (violations == 0) {
        text += fmt::format("{} runs, no violation\n", summary.runs);
        return text;
    }
    std::vector<std::string> kinds;
    for (const auto& [violation, count] : summary.violations) {
        kinds.push_back(fmt::format("{} {}", violation_name(violation), count));
    }
    text += fmt::format("{} runs, {} violations ({})\n", summary.runs, violations,
                        fmt::join(kinds, ", "));
    // With 23 violating runs, 20 numbers are printed and then ", ...".
    const std::size_t shown = std::min(kViolatingRunsShown, summary.violating_runs.size());
    text += fmt::format(
        "violating runs: {}{}\n",
        fmt::join(summary.violating_runs.begin(),
                  summary.violating_runs.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
        shown < summary.violating_runs.size() ? ", ..." : "");
    return text;
}

}  // namespace explorer
