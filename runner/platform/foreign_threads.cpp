/*
 * Wraps the routine of a new thread so that the thread first takes its starter's test mark and
 * heritage and sets up a stack guard. start_foreign_thread packs these with the routine into one
 * block, which run_foreign_thread unpacks and frees on the new thread. A thread started while the
 * caller's thread-local flag is set bypasses the wrapping.
 */
#include "runner/platform/foreign_threads.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/foreign_thread_start.hpp"
#include "runner/platform/stack_guard.hpp"

namespace testrun::platform {

namespace {

// Set once as the program starts, before any test runs; read by every thread start.
std::atomic<const ForeignThreadHeritage*> g_heritage{nullptr};

// Set while the calling thread starts one of the runner's threads.
thread_local constinit bool t_starting_runner_thread = false;

// Allocated with malloc rather than kept on the starter's stack, because the starter may have
// returned before the new thread reads it.
struct ForeignStart {
    void* (*routine)(void*);
    void* argument;
    std::uint64_t test_mark;
    const ForeignThreadHeritage* heritage;  // null when the starter handed nothing on
    alignas(std::max_align_t) unsigned char room[ForeignThreadHeritage::kRoom];
};

// Not noexcept: pthread_exit and cancellation unwind through here, ending the guard on the way.
void* run_foreign_thread(void* raw) {
    auto* start = static_cast<ForeignStart*>(raw);
    void* (*const routine)(void*) = start->routine;
    void* const argument = start->argument;
    const ForeignThreadHeritage* const heritage = start->heritage;
    set_current_test_mark(start->test_mark);
    if (heritage != nullptr) {
        heritage->adopt(start->room);
    }
    // Freed before the routine runs: pthread_exit or cancellation inside the routine would skip a
    // later free. What is still needed was copied out above.
    std::free(raw);
    const ThreadStackGuard guard;
    return heritage != nullptr ? heritage->run(routine, argument) : routine(argument);
}

}  // namespace

void hand_on_to_foreign_threads(const ForeignThreadHeritage& heritage) noexcept {
    g_heritage.store(&heritage);
}

void note_starting_runner_thread(bool starting) noexcept {
    t_starting_runner_thread = starting;
}

#if defined(_WIN32)
RunnerThreadStart::RunnerThreadStart() noexcept {
    note_starting_runner_thread(true);
}

RunnerThreadStart::~RunnerThreadStart() {
    note_starting_runner_thread(false);
}
#endif

int start_foreign_thread(ThreadCreate create, pthread_t* thread, const pthread_attr_t* attributes,
                         void* (*routine)(void*), void* argument) noexcept {
    if (create == nullptr) {
        return ENOSYS;
    }
    if (t_starting_runner_thread) {
        return create(thread, attributes, routine, argument);
    }
    auto* start = static_cast<ForeignStart*>(std::malloc(sizeof(ForeignStart)));
    if (start == nullptr) {
        return EAGAIN;
    }
    const ForeignThreadHeritage* heritage = g_heritage.load();
    // When take had nothing to give, heritage becomes null, so the new thread skips adopt and run,
    // and a failed creation skips drop.
    if (heritage != nullptr && !heritage->take(start->room)) {
        heritage = nullptr;
    }
    start->routine = routine;
    start->argument = argument;
    start->test_mark = current_test_mark();
    start->heritage = heritage;
    // Once this succeeds the block belongs to the new thread, which may already have freed it;
    // only the failure path may touch it again.
    const int rc = create(thread, attributes, run_foreign_thread, start);
    if (rc != 0) {
        if (heritage != nullptr) {
            heritage->drop(start->room);
        }
        std::free(start);
    }
    return rc;
}

}  // namespace testrun::platform
