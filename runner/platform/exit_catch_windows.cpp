#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/exit_catch.hpp"
#include "runner/platform/process_end.hpp"

namespace testrun::platform {

namespace {

// The C runtime's exit runs this among its exit handlers, with the status out of sight. It comes
// after the handlers registered later than it (what a test started), which have run by then.
void on_exit_call() {
    switch (respond_to_exit(EndingKind::Exit, std::nullopt)) {
        case ExitResponse::GoOn:
            return;
        case ExitResponse::EndWithFailure:
            end_process_now(kFailureStatus);
        case ExitResponse::WaitForTheEnd:
            for (;;) {
                Sleep(INFINITE);
            }
    }
}

}  // namespace

// Here the program's calls of exit go straight to the C runtime's own: an exit handler is what
// can be had, registered once, when the first run starts. The C runtime has no quick_exit.
void arm_exit_catch() noexcept {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(on_exit_call); });
}

}  // namespace testrun::platform
