#include <windows.h>

#include <algorithm>

#include <pthread.h>

#include "runner/platform/foreign_threads.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

// The reservation granularity: no stack is smaller.
constexpr std::size_t kSmallestStack = 64 * 1024;

// Static initialisation runs on the thread the process started with.
const DWORD g_main_thread_id = GetCurrentThreadId();

void* run_start(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    start->run(start);
    return nullptr;
}

pthread_t handle_of(NativeThreadHandle thread) {
    return static_cast<pthread_t>(thread);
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

Expected<NativeThreadHandle, IoError> start_native_thread(std::size_t stack_size,
                                                          ThreadStart& start) {
    // Through the thread library that std::thread and the C++ runtime's thread storage use. A
    // thread started around it ends by a path of the library's own, which waits for the
    // library's lock while it holds the system loader's; beside a join of one of the library's
    // threads, whose end needs the loader's lock, that hangs the process.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    start.stack_size = std::max(stack_size, kSmallestStack);
    int rc = pthread_attr_setstacksize(&attributes, start.stack_size);
    pthread_t thread{};
    if (rc == 0) {
        SetLastError(ERROR_SUCCESS);
        const RunnerThreadStart as_runner_thread;
        rc = pthread_create(&thread, &attributes, run_start, &start);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        const DWORD error = GetLastError();
        return Unexpected(IoError::from_os_error(
            static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY)));
    }
    return static_cast<NativeThreadHandle>(thread);
}

void join_native_thread(NativeThreadHandle thread) noexcept {
    pthread_join(handle_of(thread), nullptr);
}

void detach_native_thread(NativeThreadHandle thread) noexcept {
    pthread_detach(handle_of(thread));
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
