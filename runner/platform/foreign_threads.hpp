#pragma once
// Threads the program starts without the runner (a test's std::thread, a library's pool) are
// made ready as the runner's own are. The program carries a pthread_create of its own in front
// of the thread library's (runner/platform/foreign_thread_start.hpp): each thread it starts
// first sets up its stack guard (runner/platform/stack_guard), so that a stack overflow on it is
// reported, and takes its starter's test mark (runner/platform/crash_signals), so that a crash
// or an exit on it is put on the test that started it, and what else its starter hands on
// (ForeignThreadHeritage). On Windows each new thread also takes the guard's stack guarantee as
// it attaches to the program, whoever starts it (CreateThread too).

#include <cstddef>

namespace testrun::platform {

// What a thread started through pthread_create takes from its starter beyond the test mark,
// and how it runs, set by the floor that knows what a test's thread carries (runner/thread/).
// Each function is called on the thread named, and none of them on a thread the runner starts
// itself.
struct ForeignThreadHeritage {
    static constexpr std::size_t kRoom = 4 * sizeof(void*);

    // On the starting thread: puts what the new thread is to take in `room` and says whether
    // there was anything (when not, the thread runs as it is).
    bool (*take)(void* room) noexcept = nullptr;
    // On the starting thread, when the thread could not be started: lets go of what take put.
    void (*drop)(void* room) noexcept = nullptr;
    // On the new thread, before its routine: moves what take put into the thread itself.
    void (*adopt)(void* room) noexcept = nullptr;
    // On the new thread: runs the thread's routine, as the thread's end.
    void* (*run)(void* (*routine)(void*), void* argument) = nullptr;
};

// Called once, as the program starts, by the floor that fills in the heritage.
void hand_on_to_foreign_threads(const ForeignThreadHeritage& heritage) noexcept;

// For the runner's own threads, which make themselves ready: while one lives, the threads the
// calling thread starts with pthread_create are left as they are. They are still started through
// pthread_create, so that a program that wraps or counts thread creation sees them.
class RunnerThreadStart {
  public:
    RunnerThreadStart() noexcept;
    ~RunnerThreadStart();
    RunnerThreadStart(const RunnerThreadStart&) = delete;
    RunnerThreadStart& operator=(const RunnerThreadStart&) = delete;
};

}  // namespace testrun::platform
