#include "runner/platform/thread_exit.hpp"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace testrun::platform {

namespace {

// The C++ runtime's thread-exit call. The runner adds hooks on Windows only inside a
// ThreadExitHooksHere scope, and its thread slots release their values through their own
// destructors (thread_slot.hpp).
struct HooksAtEnd {
    HooksAtEnd() = default;
    HooksAtEnd(const HooksAtEnd&) = delete;
    HooksAtEnd& operator=(const HooksAtEnd&) = delete;
    ~HooksAtEnd() { run_thread_exit_hooks(); }

    bool armed = false;
};

thread_local HooksAtEnd t_hooks_at_end;

#if __has_include(<cxxabi.h>)
void nothing_to_destroy(void*) {}
#endif

}  // namespace

// With MinGW, thread storage is emulated: a thread key's destructor frees a thread's
// thread_local objects as it ends, and the C++ runtime destroys them from a key of its own. The
// thread library calls key destructors in the order the keys were made, and the storage's key
// is made by the first use of any thread_local object, which comes before the first
// registration of a destructor: the objects were destroyed after their memory was freed, and
// another thread may hold that memory by then. A registration before any use makes the
// runtime's key first.
void keep_thread_storage_for_its_destructors() {
#if __has_include(<cxxabi.h>)
    __cxxabiv1::__cxa_thread_atexit(nothing_to_destroy, nullptr, nullptr);
#endif
}

void call_at_thread_end() {
    t_hooks_at_end.armed = true;  // its first use registers the destructor
}

}  // namespace testrun::platform
