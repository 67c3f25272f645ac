#pragma once
// Work done when a thread ends. A thread_local object with a destructor costs its thread an
// allocation and the loader's lock to register that destructor, which a thread per test would
// pay for every test: the runner's own threads run their hooks as their body ends instead, and
// other threads have them run by the system's thread-exit call (a thread key's destructor on
// POSIX systems; on Windows, one C++ thread-exit registration per thread).

namespace testrun::platform {

// Lives in the thread's own storage (a thread_local with no destructor) until the thread ends.
struct ThreadExitHook {
    void (*call)(ThreadExitHook& hook) = nullptr;
    ThreadExitHook* next = nullptr;  // the thread's hook added before this one
};

// Has `hook.call(hook)` run when the calling thread ends; hooks run latest first. Add a hook
// once per thread. The process's first thread ends with the process, and its hooks do not run.
// On Windows the thread's exit call is the destructor of a thread_local object.
void at_thread_exit(ThreadExitHook& hook);

// For a thread's outermost frame, which knows when the thread's work is over: the hooks added
// while it stands run as it ends, and the thread's end has nothing left to do for them.
class ThreadExitHooksHere {
  public:
    ThreadExitHooksHere() noexcept;
    ~ThreadExitHooksHere();
    ThreadExitHooksHere(const ThreadExitHooksHere&) = delete;
    ThreadExitHooksHere& operator=(const ThreadExitHooksHere&) = delete;
};

// Called once, before the program's first use of thread storage: sees to it that a thread's
// thread_local objects are destroyed while their storage is still the thread's own.
void keep_thread_storage_for_its_destructors();

// For the system's part below: runs the calling thread's hooks.
void run_thread_exit_hooks();

// The system's part: has run_thread_exit_hooks called when the calling thread ends.
void call_at_thread_end();

}  // namespace testrun::platform
