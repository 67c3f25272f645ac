#include <pthread.h>

#include "runner/platform/foreign_thread_start.hpp"

// The link (--wrap=pthread_create, which the library asks of every program that links it) sends
// every call of the thread library's pthread_create here, std::thread's included, and
// __real_pthread_create to the library's own. Without that option nothing calls this, and
// nothing takes this file into the program.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*routine)(void*), void* argument);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*routine)(void*), void* argument) {
    return testrun::platform::start_foreign_thread(__real_pthread_create, thread, attributes,
                                                   routine, argument);
}
