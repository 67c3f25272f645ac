#include <pthread.h>

#include <cstdlib>

#include "runner/platform/thread_exit.hpp"

namespace testrun::platform {

namespace {

void run_hooks(void*) {
    run_thread_exit_hooks();
}

// The key's destructor runs at the end of each thread that set a value for it.
pthread_key_t exit_key() {
    static const pthread_key_t key = [] {
        pthread_key_t created{};
        if (pthread_key_create(&created, run_hooks) != 0) {
            std::abort();  // only a process out of keys gets here
        }
        return created;
    }();
    return key;
}

}  // namespace

// The system's thread storage outlives the destructors of what it holds.
void keep_thread_storage_for_its_destructors() {}

void call_at_thread_end() {
    static int armed = 0;  // any value but null arms the key's destructor
    pthread_setspecific(exit_key(), &armed);
}

}  // namespace testrun::platform
