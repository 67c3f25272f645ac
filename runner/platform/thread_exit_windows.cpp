#include <windows.h>

#include <cstdlib>

#include "runner/platform/thread_exit.hpp"

namespace testrun::platform {

namespace {

void WINAPI run_hooks(void*) {
    run_thread_exit_hooks();
}

// A fiber-local slot's callback runs as each thread that set a value in it ends.
DWORD exit_slot() {
    static const DWORD slot = [] {
        const DWORD created = FlsAlloc(run_hooks);
        if (created == FLS_OUT_OF_INDEXES) {
            std::abort();  // only a process out of slots gets here
        }
        return created;
    }();
    return slot;
}

}  // namespace

void call_at_thread_end() {
    static int armed = 0;  // any value but null has the slot's callback run
    FlsSetValue(exit_slot(), &armed);
}

}  // namespace testrun::platform
