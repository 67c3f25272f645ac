#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

#include "runner/platform/native_thread.hpp"
#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/platform/stack_guard.hpp"

namespace testrun::platform {

namespace {

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(NativeThreadHandle));

// Linux keeps 15 bytes of a thread's name (plus the terminator).
constexpr std::size_t kOsNameLength = 15;

// Whole pages, rounded up. A size beyond half the address range is cut down to that: no such
// stack can be mapped anyway, and the cut leaves room for what the thread library adds (the
// guard page) without wrapping, so creating the thread fails as out of resources (EAGAIN), not
// as an invalid size.
std::size_t page_rounded(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t largest = std::numeric_limits<std::size_t>::max() / 2 / page * page;
    return bytes >= largest ? largest : (bytes + page - 1) / page * page;
}

void* run_start(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    note_started_thread_stack(__builtin_frame_address(0), start->stack_size);
    start->run(start);
    return nullptr;
}

pthread_t handle_of(NativeThreadHandle thread) {
    return static_cast<pthread_t>(thread);
}

}  // namespace

Expected<NativeThreadHandle, IoError> start_native_thread(std::size_t stack_size,
                                                          ThreadStart& start) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const std::size_t stack = page_rounded(std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    pthread_t thread{};
    int rc = pthread_attr_setstacksize(&attributes, stack);
    // The thread starts with this mask in place of the starter's, at no cost of its own: the
    // thread library sets a new thread's mask anyway.
    if (const sigset_t* mask = mask_before_pipe_signal_hold(); rc == 0 && mask != nullptr) {
        rc = pthread_attr_setsigmask_np(&attributes, mask);
    }
    if (rc == 0) {
        start.stack_size = stack;
        rc = pthread_create(&thread, &attributes, run_start, &start);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        return Unexpected(IoError::from_os_error(rc));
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
    char shortened[kOsNameLength + 1] = {};
    name.copy(shortened, kOsNameLength);
    pthread_setname_np(pthread_self(), shortened);
}

// The thread's CPU-time clock is named after its kernel id (the id's complement, shifted past
// the clock's three kind bits; the kernel fixes this for its clock ids), and the thread library
// names it from the id it keeps: no system call, where gettid costs one on every test's thread.
// Reading what the library keeps is safe in a signal handler too.
std::uint64_t current_native_thread_id() noexcept {
#if defined(__linux__)
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0 && clock < 0) {
        return static_cast<std::uint64_t>(~(static_cast<std::int64_t>(clock) >> 3));
    }
#endif
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

bool on_main_thread() noexcept {
    return current_native_thread_id() == static_cast<std::uint64_t>(getpid());
}

}  // namespace testrun::platform
