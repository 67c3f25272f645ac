#include <windows.h>

#include <mutex>

#include "runner/platform/native_thread.hpp"
#include "runner/platform/run_end.hpp"
#include "runner/platform/stack_guard.hpp"
#include "runner/platform/stack_overflow.hpp"

namespace testrun::platform {

namespace {

// What the handler has left once the stack is gone: composing and writing the report, and what
// the system itself needs to call the handler, fit in this.
constexpr ULONG kStackGuarantee = 32 * 1024;

// Ahead of every other vectored handler.
constexpr ULONG kCallFirst = 1;

// A slot of the system's own thread-local storage, set on the threads whose kept name is ready
// for the report. The C++ runtime's thread-local storage is emulated here, and its first use on
// a thread allocates, which a handler on the last of a stack cannot do: a thread that no guard
// prepared (one the program started itself) shows as unnamed.
DWORD g_prepared_slot = TLS_OUT_OF_INDEXES;

bool name_ready_for_report() {
    return g_prepared_slot != TLS_OUT_OF_INDEXES && TlsGetValue(g_prepared_slot) != nullptr;
}

// The report is composed and widened in buffers of the program's, not of the stack: what is left
// of an overflowed stack need not hold them (Wine leaves a thread the C runtime started little
// more than a page, whatever its guarantee). The thread that claims the end of the process takes
// them; any other waits for the end that it brings.
char g_report[kOverflowReportSize];
wchar_t g_wide_report[kOverflowReportSize];

void write_to_stderr(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(error, &mode)) {
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                g_wide_report, ARRAYSIZE(g_wide_report));
        WriteConsoleW(error, g_wide_report, static_cast<DWORD>(length), &written, nullptr);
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
    // The end of the process, claimed as every ending claims it (runner/platform/run_end.hpp),
    // with no room left to wait for a watcher: the line is written here, and the process ends at
    // once. An ending that came first (a second overflow, a crash being told) ends it itself.
    const std::uint64_t self = current_native_thread_id();
    if (run_end().claim(self) == Claim::Lost && run_end().claimant() != self) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    write_to_stderr(compose_overflow_report(g_report, current_native_thread_id(), on_main_thread(),
                                            name_ready_for_report()));
    // Ended here, with the system's stack-overflow status, rather than through the system's error
    // reporting or a debugger it might start.
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_handler() {
    g_prepared_slot = TlsAlloc();
    AddVectoredExceptionHandler(kCallFirst, on_exception);
}

// Kept for the thread's whole life; a stack too small for it simply keeps no reserve.
void take_stack_guarantee() {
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

// No signal stacks here for a sanitizer to take: only what the build says matters.
bool address_sanitizer_present() noexcept {
    return TESTRUN_ADDRESS_SANITIZER != 0;
}

ThreadStackGuard::ThreadStackGuard() {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    prepare_overflow_report();
    if (g_prepared_slot != TLS_OUT_OF_INDEXES) {
        TlsSetValue(g_prepared_slot, &g_prepared_slot);
    }
    take_stack_guarantee();
}

ThreadStackGuard::~ThreadStackGuard() = default;

// The guard here sets nothing aside, so nothing is ever kept.
void give_back_signal_stack(void*) noexcept {}

}  // namespace testrun::platform
