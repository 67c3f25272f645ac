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

#include "runner/platform/foreign_threads.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/platform/stack_guard.hpp"
#include "runner/platform/thread_exit.hpp"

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

// The attributes this thread last started a thread with, kept for the next: made anew, with a
// signal mask among them, they cost an allocation and its release for every thread.
struct KeptAttributes : ThreadExitHook {
    constexpr KeptAttributes() noexcept : ThreadExitHook{&at_end, nullptr} {}

    void let_go() noexcept {
        if (made) {
            pthread_attr_destroy(&attributes);
            made = false;
        }
    }
    static void at_end(ThreadExitHook& hook) {
        auto& kept = static_cast<KeptAttributes&>(hook);
        kept.let_go();
        kept.hooked = false;
    }

    pthread_attr_t attributes{};
    std::size_t stack = 0;
    sigset_t mask{};
    bool with_mask = false;
    bool made = false;
    bool hooked = false;
};

thread_local constinit KeptAttributes t_kept;

bool kept_match(const KeptAttributes& kept, std::size_t stack, const sigset_t* mask) {
    return kept.made && kept.stack == stack && kept.with_mask == (mask != nullptr) &&
           (mask == nullptr || std::memcmp(&kept.mask, mask, sizeof(sigset_t)) == 0);
}

// Attributes for a stack of `stack` bytes, starting the thread with the mask this thread had
// before it held the pipe signal (threads inherit their starter's mask otherwise): that costs
// the new thread nothing, as the thread library sets a new thread's mask anyway. Null, with the
// error in `rc`, when the system refuses them.
const pthread_attr_t* kept_attributes(std::size_t stack, int& rc) {
    KeptAttributes& kept = t_kept;
    const sigset_t* mask = mask_before_pipe_signal_hold();
    if (kept_match(kept, stack, mask)) {
        return &kept.attributes;
    }
    kept.let_go();
    pthread_attr_init(&kept.attributes);
    rc = pthread_attr_setstacksize(&kept.attributes, stack);
    if (rc == 0 && mask != nullptr) {
        rc = pthread_attr_setsigmask_np(&kept.attributes, mask);
    }
    if (rc != 0) {
        pthread_attr_destroy(&kept.attributes);
        return nullptr;
    }
    kept.made = true;
    kept.stack = stack;
    kept.with_mask = mask != nullptr;
    if (mask != nullptr) {
        kept.mask = *mask;
    }
    if (!kept.hooked) {
        kept.hooked = true;
        at_thread_exit(kept);
    }
    return &kept.attributes;
}

// The address sanitizer's frames are larger, and its allocator records the stack of every
// allocation: the system's smallest stack cannot run a test under it. Its smallest is taken four
// times over, as the thread sanitizer enlarges small stacks of its own accord.
// (address_sanitizer_present comes with runner/platform/stack_guard.hpp.)
std::size_t smallest_stack_factor() noexcept {
    return address_sanitizer_present() ? 4 : 1;
}

}  // namespace

Expected<NativeThreadHandle, IoError> start_native_thread(std::size_t stack_size,
                                                          ThreadStart& start) {
    // The system's minimum is a sysconf call with newer C libraries: read once.
    static const auto smallest =
        static_cast<std::size_t>(PTHREAD_STACK_MIN) * smallest_stack_factor();
    const std::size_t stack = page_rounded(std::max(stack_size, smallest));
    int rc = 0;
    const pthread_attr_t* attributes = kept_attributes(stack, rc);
    pthread_t thread{};
    if (attributes != nullptr) {
        start.stack_size = stack;
        const RunnerThreadStart as_runner_thread;
        rc = pthread_create(&thread, attributes, run_start, &start);
    }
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
