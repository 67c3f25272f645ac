#include "testrun/bencher.hpp"

#include <algorithm>
#include <numeric>

namespace testrun {

void Bencher::record(std::vector<double> per_iteration) {
    std::sort(per_iteration.begin(), per_iteration.end());
    const std::size_t n = per_iteration.size();
    BenchSamples s;
    s.median =
        n % 2 == 1 ? per_iteration[n / 2] : (per_iteration[n / 2 - 1] + per_iteration[n / 2]) / 2;
    s.min = per_iteration.front();
    s.max = per_iteration.back();
    s.sum = std::accumulate(per_iteration.begin(), per_iteration.end(), 0.0);
    if (bytes_ != 0 && s.median > 0) {
        // bytes per nanosecond times 1000 is megabytes per second
        s.mb_per_second =
            static_cast<std::uint64_t>(static_cast<double>(bytes_) * 1000.0 / s.median);
    }
    samples_ = s;
}

}  // namespace testrun
