/*
 * Shares numbered slots among threads through one atomic counter, so a thread that finishes early
 * takes more of them.
 */
#include "explorer/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace explorer {

void run_in_jobs(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& run) {
    std::atomic<std::size_t> next{0};
    auto job = [&] {
        for (std::size_t slot = next++; slot < count; slot = next++) {
            run(slot);
        }
    };
    std::vector<std::thread> threads;
    // At least one thread, and no more than there are slots: 8 jobs for 6 slots start 6.
    const std::size_t thread_count =
        std::min<std::size_t>(std::max(1u, jobs), std::max<std::size_t>(1, count));
    for (std::size_t i = 0; i < thread_count; ++i) {
        threads.emplace_back(job);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace explorer
