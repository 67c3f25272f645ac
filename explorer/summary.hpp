#pragma once
// The summary of an exploration: runs grouped by hook delay and fault, how each group's
// runs ended, and the delivery latency of each road.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "explorer/run_record.hpp"

namespace explorer {

struct Latency {
    std::optional<double> median_ms;
    std::optional<double> p99_ms;
};

// Nearest-rank percentile (0 < p <= 100) of `values`; nothing for no values.
std::optional<double> percentile(std::vector<double> values, double p);

struct GroupSummary {
    double delay_ms = 0;  // the sweep's delay
    std::string fault;
    std::size_t runs = 0;
    std::map<Outcome, std::size_t> outcomes;
    Latency stream_latency;
    Latency hook_latency;
};

struct Summary {
    std::vector<GroupSummary> groups;  // by delay, then by fault in order of first appearance
    std::size_t runs = 0;
    std::map<Violation, std::size_t> violations;
    std::vector<std::uint64_t> violating_runs;  // in run order

    std::size_t violation_count() const;
};

Summary summarise(const std::vector<RunRecord>& records);

// The table, a line of totals and, when there were any, the violations.
std::string summary_text(const Summary& summary);

}  // namespace explorer
