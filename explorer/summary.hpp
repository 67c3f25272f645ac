#pragma once
// The summary of an exploration: runs grouped by the sweep's point (a hook delay or a listener
// resume) and fault, how each group's runs ended, and the delivery latency of each road.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "explorer/run_record.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

struct Latency {
    std::optional<double> median_ms;
    std::optional<double> p99_ms;
};

// Nearest-rank percentile (0 < p <= 100) of `values`; nothing for no values.
std::optional<double> percentile(std::vector<double> values, double p);

struct GroupSummary {
    Axis axis = Axis::HookDelay;
    double point_ms = 0;  // the sweep's point along `axis`, before jitter
    std::string fault;
    std::size_t runs = 0;
    std::map<Outcome, std::size_t> outcomes;
    Latency stream_latency;
    Latency hook_latency;
};

struct Summary {
    // By axis, then point, then fault in order of first appearance.
    std::vector<GroupSummary> groups;
    std::size_t runs = 0;
    std::map<Violation, std::size_t> violations;
    std::vector<std::uint64_t> violating_runs;  // in run order

    std::size_t violation_count() const;
};

Summary summarise(const std::vector<RunRecord>& records);

// A table for each axis, a line of totals and, when there were any, the violations.
std::string summary_text(const Summary& summary);

}  // namespace explorer
