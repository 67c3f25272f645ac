#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/exit_catch.hpp"
#include "runner/platform/forked_child.hpp"
#include "runner/platform/process_end.hpp"

namespace testrun::platform {

namespace {

using ExitFunction = void (*)(int);

struct LibraryExit {
    const char* name;
    std::atomic<ExitFunction> function{nullptr};

    ExitFunction find() noexcept {
        ExitFunction found = function.load();
        if (found == nullptr) {
            // The definition after the program's own: the C library's, or a sanitizer's.
            found = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, name));
            function.store(found);
        }
        return found;
    }
};

LibraryExit g_exit{"exit"};
LibraryExit g_quick_exit{"quick_exit"};

// The process that armed the catch: a child it forks is not the run and exits as it likes.
std::atomic<pid_t> g_armed_process{0};

bool armed_here() noexcept {
    const pid_t armed = g_armed_process.load();
    return armed != 0 && armed == getpid();
}

[[noreturn]] void leave(EndingKind kind, int status, LibraryExit& library) noexcept {
    if (armed_here()) {
        switch (respond_to_exit(kind, status)) {
            case ExitResponse::GoOn:
                break;
            case ExitResponse::EndWithFailure:
                end_process_now(kFailureStatus);
            case ExitResponse::WaitForTheEnd:
                for (;;) {
                    pause();
                }
        }
    }
    if (const ExitFunction function = library.find()) {
        function(status);
    }
    // Only where the C library's own could not be found.
    _exit(status);
}

}  // namespace

void arm_exit_catch() noexcept {
    g_exit.find();
    g_quick_exit.find();
    notice_forks();
    g_armed_process.store(getpid());
}

}  // namespace testrun::platform

// Weak, so that a program of its own (one linked statically, where the C library's definitions
// are in the same link) keeps its own.
extern "C" {

[[gnu::weak]] void exit(int status) noexcept {
    testrun::platform::leave(testrun::platform::EndingKind::Exit, status,
                             testrun::platform::g_exit);
}

[[gnu::weak]] void quick_exit(int status) noexcept {
    testrun::platform::leave(testrun::platform::EndingKind::QuickExit, status,
                             testrun::platform::g_quick_exit);
}
}
