#pragma once
// Threads the program starts without the runner (a test's std::thread, a library's pool) are
// made ready as the runner's own are. On POSIX systems the program carries a pthread_create of
// its own, in front of the C library's: each thread it starts first sets up its stack guard
// (runner/platform/stack_guard), so that a stack overflow on it is reported, and takes its
// starter's test mark (runner/platform/crash_signals), so that a crash or an exit on it is put on
// the test that started it. On Windows each new thread takes the guard's stack guarantee as it
// attaches to the program.

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace testrun::platform {

#if !defined(_WIN32)
// Starts a thread through the C library's own pthread_create: for the runner's threads, which
// make themselves ready.
int start_thread_unprepared(pthread_t* thread, const pthread_attr_t* attributes,
                            void* (*routine)(void*), void* argument) noexcept;
#endif

}  // namespace testrun::platform
