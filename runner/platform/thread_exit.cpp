#include "runner/platform/thread_exit.hpp"

#include <utility>

namespace testrun::platform {

namespace {

thread_local ThreadExitHook* t_hooks = nullptr;
thread_local bool t_hooks_run_here = false;
thread_local bool t_called_at_end = false;

}  // namespace

void at_thread_exit(ThreadExitHook& hook) {
    hook.next = std::exchange(t_hooks, &hook);
    if (!t_hooks_run_here && !t_called_at_end) {
        call_at_thread_end();
        t_called_at_end = true;
    }
}

void run_thread_exit_hooks() {
    while (ThreadExitHook* hook = t_hooks) {
        t_hooks = hook->next;
        hook->call(*hook);
    }
    // The system's call is spent: a hook added from here on has it made again.
    t_called_at_end = false;
}

ThreadExitHooksHere::ThreadExitHooksHere() noexcept {
    t_hooks_run_here = true;
}

// A hook added after this (by a later thread_local destructor, say) is left to the thread's end.
ThreadExitHooksHere::~ThreadExitHooksHere() {
    run_thread_exit_hooks();
    t_hooks_run_here = false;
}

}  // namespace testrun::platform
