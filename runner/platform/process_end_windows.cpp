#include <windows.h>

#include <cstdlib>

#include "runner/platform/process_end.hpp"

namespace testrun::platform {

namespace {

// The fast-fail code for an application that asks to end itself.
constexpr unsigned kFatalAppExit = 7;
constexpr UINT kStackBufferOverrun = 0xC0000409;

}  // namespace

void fast_fail() noexcept {
    // Interrupt 0x29 with the code in ecx is the system's fast-fail request: the process ends
    // without exception handlers, filters or error reporting getting a say.
    asm volatile("int $0x29" : : "c"(kFatalAppExit) : "memory");
    // Only reached where the request is not understood.
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
    __builtin_unreachable();
}

// The C runtime here has no way to try a stream's lock, and a test may hold one for ever: the
// streams are left unflushed (the runner writes its reports past them). Terminated rather than
// exited: an exit tears the process down around threads that may be starting just then, which
// Wine has been seen to answer by killing the process (SIGKILL, 2 runs in 20 that ended at a
// time limit with three tests starting).
void end_process_now(int status) noexcept {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);  // only where the system refused
}

}  // namespace testrun::platform
