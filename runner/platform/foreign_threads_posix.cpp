#include <dlfcn.h>
#include <pthread.h>

#include "runner/platform/foreign_thread_start.hpp"
#include "runner/platform/foreign_threads.hpp"

namespace testrun::platform {

namespace {

// The definition after the program's own: a sanitizer's, which must see every thread, where one
// is linked into the program itself; else the one after the program (the C library's, or a
// sanitizer library's).
ThreadCreate find_library_create() noexcept {
    void* found = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, "pthread_create");
    }
    return reinterpret_cast<ThreadCreate>(found);
}

ThreadCreate library_create() noexcept {
    static const ThreadCreate create = find_library_create();
    return create;
}

}  // namespace

// Here, beside the stand-in: the runner's own thread start uses it, so every program takes this
// object, and with it the stand-in, into its link. Otherwise a sanitizer's library, which the link
// reads before any archive, would be where pthread_create comes from.
RunnerThreadStart::RunnerThreadStart() noexcept {
    note_starting_runner_thread(true);
}

RunnerThreadStart::~RunnerThreadStart() {
    note_starting_runner_thread(false);
}

}  // namespace testrun::platform

// Weak, so that a program that brings its own (or links the C library statically) keeps it.
extern "C" [[gnu::weak]] int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                            void* (*routine)(void*), void* argument) noexcept {
    using namespace testrun::platform;
    return start_foreign_thread(library_create(), thread, attributes, routine, argument);
}
