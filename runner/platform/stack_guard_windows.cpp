#include <windows.h>

#include <mutex>

#include "runner/failure/stack_overflow.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/platform/stack_guard.hpp"

namespace testrun::platform {

namespace {

// What the handler has left once the stack is gone: composing and writing the report, and what
// the system itself needs to call the handler, fit in this.
constexpr ULONG kStackGuarantee = 32 * 1024;

// Ahead of every other vectored handler.
constexpr ULONG kCallFirst = 1;

// No allocation here: the report is composed and widened in buffers on what is left of the stack.
void write_to_stderr(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(error, &mode)) {
        wchar_t wide[kOverflowReportSize];
        const int length = MultiByteToWideChar(
            CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide, ARRAYSIZE(wide));
        WriteConsoleW(error, wide, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    while (!text.empty() &&
           WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written > 0) {
        text.remove_prefix(written);
    }
}

// A vectored handler, not an unhandled-exception filter: finding the filter walks every frame of
// the overflowed stack, and on some systems (Wine) that needs more stack than is left.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    char buffer[kOverflowReportSize];
    write_to_stderr(compose_overflow_report(buffer, current_native_thread_id(), on_main_thread()));
    // Ended here, with the system's stack-overflow status, rather than through the system's error
    // reporting or a debugger it might start.
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_handler() {
    AddVectoredExceptionHandler(kCallFirst, on_exception);
}

void take_stack_guarantee() {
    prepare_overflow_report();
    // Kept for the thread's whole life; a stack too small for it simply keeps no reserve.
    ULONG guarantee = kStackGuarantee;
    SetThreadStackGuarantee(&guarantee);
}

// Every thread that attaches to the program, whoever starts it, takes the guarantee too: the
// handler reports its overflow only with room left on its stack.
void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        take_stack_guarantee();
    }
}

}  // namespace

}  // namespace testrun::platform

// The program's thread callbacks lie between the C runtime's markers in these sections; the
// system calls each one as a thread attaches.
extern "C" [[gnu::section(".CRT$XLT"),
             gnu::used]] const PIMAGE_TLS_CALLBACK testrun_thread_attach_callback =
    testrun::platform::on_thread_event;

namespace testrun::platform {

bool report_if_stack_overflow(const void*) noexcept {
    return false;
}

ThreadStackGuard::ThreadStackGuard() {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    take_stack_guarantee();
}

ThreadStackGuard::~ThreadStackGuard() = default;

// The guard here sets nothing aside, so nothing is ever kept.
void give_back_signal_stack(void*) noexcept {}

}  // namespace testrun::platform
