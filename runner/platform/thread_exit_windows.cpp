#include "runner/platform/thread_exit.hpp"

namespace testrun::platform {

namespace {

// The C++ runtime's thread-exit call. MinGW emulates thread storage and takes it apart before
// that call, so there the hooks are no longer found: the runner adds hooks on Windows only
// inside a ThreadExitHooksHere scope, and its thread slots release their values through their
// own destructors (thread_slot.hpp).
struct HooksAtEnd {
    HooksAtEnd() = default;
    HooksAtEnd(const HooksAtEnd&) = delete;
    HooksAtEnd& operator=(const HooksAtEnd&) = delete;
    ~HooksAtEnd() { run_thread_exit_hooks(); }

    bool armed = false;
};

thread_local HooksAtEnd t_hooks_at_end;

}  // namespace

void call_at_thread_end() {
    t_hooks_at_end.armed = true;  // its first use registers the destructor
}

}  // namespace testrun::platform
