#pragma once
// Threads the program starts without the runner (a test's std::thread, a library's pool) are
// made ready as the runner's own are. On POSIX systems the program carries a pthread_create of
// its own, in front of the C library's: each thread it starts first sets up its stack guard
// (runner/platform/stack_guard), so that a stack overflow on it is reported, and takes its
// starter's test mark (runner/platform/crash_signals), so that a crash or an exit on it is put on
// the test that started it. On Windows each new thread takes the guard's stack guarantee as it
// attaches to the program.

namespace testrun::platform {

#if !defined(_WIN32)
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
#endif

}  // namespace testrun::platform
