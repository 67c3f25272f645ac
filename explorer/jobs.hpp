#pragma once
// Runs spread over a few threads at once.

#include <cstddef>
#include <functional>

namespace explorer {

// Calls `run` once for each slot from 0 to count - 1, on up to `jobs` threads, and returns when
// every call has returned. A thread keeps taking the next slot until none is left: the tools a
// run starts die with the thread that started them, so every job keeps its thread to the end.
void run_in_jobs(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& run);

}  // namespace explorer
