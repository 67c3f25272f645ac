#pragma once
// What the two systems' stand-ins for pthread_create share (foreign_threads.hpp says what they
// are for): on POSIX systems the program's own pthread_create, in front of the C library's; on
// Windows, where the thread library is linked into the program, the stand-in that the link puts
// in front of it (--wrap=pthread_create).

#include <pthread.h>

namespace testrun::platform {

using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// For RunnerThreadStart, which each system defines beside its stand-in.
void note_starting_runner_thread(bool starting) noexcept;

// Starts `routine(argument)` through `create`: made ready as a thread the runner did not start,
// or left as it is when the calling thread is starting one of the runner's own.
int start_foreign_thread(ThreadCreate create, pthread_t* thread, const pthread_attr_t* attributes,
                         void* (*routine)(void*), void* argument) noexcept;

}  // namespace testrun::platform
