/*
 * Starts, joins, detaches, names and identifies threads through Win32 calls. A started thread
 * enters through a small adapter that calls the starter's function, and its handle goes back to
 * the caller as an integer. Joining or detaching closes that handle, so each started thread needs
 * exactly one of the two.
 */
#include <windows.h>

#include <algorithm>

#include "runner/platform/native_thread.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

// The reservation granularity: no stack is smaller.
constexpr std::size_t kSmallestStack = 64 * 1024;

// Static initialisation runs on the thread the process started with.
const DWORD g_main_thread_id = GetCurrentThreadId();

// Gives CreateThread the signature it expects; `raw` is the caller's own object, not a copy, so it
// must still exist when this runs.
DWORD WINAPI run_start(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    start->run(start);
    return 0;
}

HANDLE handle_of(NativeThreadHandle thread) {
    return reinterpret_cast<HANDLE>(thread);
}

// SetThreadDescription came with Windows 10 1607; older systems simply keep threads unnamed.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// The lookup runs once, on first use, and its result is kept, a null one included.
SetThreadDescriptionFunction set_thread_description() {
    static const auto function = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const FARPROC found =
            kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
    }();
    return function;
}

}  // namespace

// The size is raised to at least 64 KiB: a request for 10000 bytes reserves 65536.
Expected<NativeThreadHandle, IoError> start_native_thread(std::size_t stack_size,
                                                          ThreadStart& start) {
    // A reservation, not a commitment: the stack's pages are committed as it grows.
    const HANDLE thread = CreateThread(nullptr, std::max(stack_size, kSmallestStack), run_start,
                                       &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return Unexpected(IoError::last_os_error());
    }
    return reinterpret_cast<NativeThreadHandle>(thread);
}

void join_native_thread(NativeThreadHandle thread) noexcept {
    // The wait comes first because the handle must stay open until it ends.
    WaitForSingleObject(handle_of(thread), INFINITE);
    CloseHandle(handle_of(thread));
}

void detach_native_thread(NativeThreadHandle thread) noexcept {
    // Closing a thread's handle does not end the thread.
    CloseHandle(handle_of(thread));
}

void name_current_thread(std::string_view name) {
    if (const SetThreadDescriptionFunction set = set_thread_description()) {
        set(GetCurrentThread(), widened(name).c_str());
    }
}

std::uint64_t current_native_thread_id() noexcept {
    return GetCurrentThreadId();
}

bool on_main_thread() noexcept {
    return GetCurrentThreadId() == g_main_thread_id;
}

}  // namespace testrun::platform
