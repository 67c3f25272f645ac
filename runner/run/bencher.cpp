/*
 * Reduces a benchmark's times per iteration, of which there must be at least one, to median,
 * extremes and sum.
 */
#include "testrun/bencher.hpp"

#include <algorithm>
#include <numeric>

namespace testrun {

void Bencher::record(std::vector<double> per_iteration) {
    std::sort(per_iteration.begin(), per_iteration.end());
    const std::size_t n = per_iteration.size();
    BenchSamples s;
    // Relies on the sort above: 10, 20, 30, 40 give 25.
    s.median =
        n % 2 == 1 ? per_iteration[n / 2] : (per_iteration[n / 2 - 1] + per_iteration[n / 2]) / 2;
    s.min = per_iteration.front();
    s.max = per_iteration.back();
    s.sum = std::accumulate(per_iteration.begin(), per_iteration.end(), 0.0);
    samples_ = s;
}

}  // namespace testrun
