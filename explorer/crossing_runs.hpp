#pragma once
// The search for the crossing (crossing.hpp) carried out with runs of the scenario.

#include <cstddef>
#include <map>

#include "explorer/crossing.hpp"
#include "explorer/run_record.hpp"

namespace explorer {

// Runs at each moment the search tries: enough to see a split, few enough to stay cheap.
inline constexpr std::size_t kProbeRuns = 6;

struct SearchRuns {
    CrossingSearch search;
    std::size_t runs = 0;
    // A violation is one wherever it is seen: the search's own runs are judged too.
    std::map<Violation, std::size_t> violations;
};

// Searches with kProbeRuns runs at each moment, `jobs` at once, no fault, and prints a line for
// each moment tried.
SearchRuns search_crossing(unsigned jobs, double linger_ms);

}  // namespace explorer
