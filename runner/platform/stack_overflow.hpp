#pragma once
// Stack overflow reports: a thread that runs off the end of its stack writes
// "\nthread '{name}' ({id}) has overflowed its stack\n" to standard error, and the process ends
// as the system ends a stack overflow. The report is composed where nothing may allocate (a
// signal handler, an exception filter on the last of the stack), from a copy of the thread's
// name kept beforehand. Catching the overflow is the platform's part (runner/platform/stack_guard).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace testrun {

// Keeps a copy of the calling thread's name where the overflow report can read it.
void note_thread_name_for_overflow(std::string_view name);

// Room for the longest report: the kept name is cut to fit.
inline constexpr std::size_t kOverflowReportSize = 320;

// The calling thread's report, composed into `buffer` without allocating. An unnamed thread is
// "main" on the main thread and "<unnamed>" elsewhere, as in every report that names a thread.
// Without `name_ready` the kept name is not looked at, as if there were none: where thread-local
// storage is emulated, the first look on a thread allocates (prepare_overflow_report makes it
// ready beforehand).
std::string_view compose_overflow_report(char (&buffer)[kOverflowReportSize],
                                         std::uint64_t thread_id, bool main_thread,
                                         bool name_ready = true) noexcept;

// The calling thread's kept name, cut to the report's room; empty when it was never named.
std::string_view noted_thread_name() noexcept;

// Makes this thread's copy of the name ready, so that reading it later allocates nothing.
void prepare_overflow_report() noexcept;

}  // namespace testrun
