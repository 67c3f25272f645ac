#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runner/platform/native_thread.hpp"
#include "runner/platform/sent_signal.hpp"
#include "runner/platform/stack_guard.hpp"
#include "runner/platform/stack_overflow.hpp"
#include "testrun/fd_write.hpp"

namespace testrun::platform {

namespace {

// A fault this far below the stack's lowest address still counts as running off its end: one
// large frame can step over the guard page.
constexpr std::size_t kGuardReachPages = 64;
constexpr std::size_t kAlternateStackSize = 64 * 1024;

thread_local std::uintptr_t t_guard_low = 0;
thread_local std::uintptr_t t_guard_high = 0;
thread_local std::uintptr_t t_started_top = 0;
thread_local std::size_t t_started_size = 0;

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void note_guard_range_below(std::uintptr_t stack_low, std::size_t guard_size, std::uintptr_t high) {
    const std::size_t reach = std::max(guard_size, kGuardReachPages * page_size());
    t_guard_low = stack_low > reach ? stack_low - reach : 0;
    t_guard_high = high;
}

// The thread library keeps its own records and the thread-local storage at the top of the size
// a thread's stack is made with, so the first frame lies below that top and the stack's true
// lowest address lies above `top - size`. The range reaches up to the first frame: the thread's
// own pages in between are mapped and cannot fault, and the guard page below them is in it.
void note_started_guard_range() {
    const std::uintptr_t low = t_started_top > t_started_size ? t_started_top - t_started_size : 0;
    note_guard_range_below(low, 0, t_started_top);
}

void note_guard_range() {
    if (t_started_size != 0) {
        note_started_guard_range();
        return;
    }
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* stack_low = nullptr;
    std::size_t stack_size = 0;
    std::size_t guard_size = 0;
    pthread_attr_getstack(&attributes, &stack_low, &stack_size);
    pthread_attr_getguardsize(&attributes, &guard_size);
    pthread_attr_destroy(&attributes);
    const auto low = reinterpret_cast<std::uintptr_t>(stack_low);
    note_guard_range_below(low, guard_size, low + page_size());
}

void on_segmentation_fault(int signal_number, siginfo_t* info, void*) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    if (was_sent(info)) {
        // Sent signals carry a sender, not a fault address. Sent again with the default action,
        // this one ends the process as soon as the handler returns and unblocks it.
        sigaction(signal_number, &default_action, nullptr);
        raise(signal_number);
        return;
    }
    report_if_stack_overflow(info->si_addr);
    // The default action ends the process when the faulting instruction runs again.
    sigaction(signal_number, &default_action, nullptr);
}

// Alternate signal stacks of ended threads, kept for the next thread: a run starts a thread per
// test, and mapping and unmapping a stack for each one is a measurable part of a short test.
struct SpareStacks {
    std::mutex lock;
    std::vector<void*> stacks;
};

// Never destroyed: a thread left running on its own may end, and give its stack back, after the
// program's static objects are gone.
SpareStacks& spare_stacks() {
    static auto* const spares = new SpareStacks;
    return *spares;
}

void* take_alternate_stack(std::size_t size) {
    {
        SpareStacks& spares = spare_stacks();
        const std::lock_guard<std::mutex> hold(spares.lock);
        if (!spares.stacks.empty()) {
            void* memory = spares.stacks.back();
            spares.stacks.pop_back();
            return memory;
        }
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void give_back_alternate_stack(void* memory) {
    SpareStacks& spares = spare_stacks();
    const std::lock_guard<std::mutex> hold(spares.lock);
    spares.stacks.push_back(memory);
}

// SIGSTKSZ is a sysconf call with newer C libraries: read once.
std::size_t alternate_stack_size() {
    static const std::size_t size = std::max<std::size_t>(kAlternateStackSize, SIGSTKSZ);
    return size;
}

// Under the address sanitizer every thread gets an alternate signal stack of the sanitizer's
// when it starts, which the sanitizer unmaps when the thread ends, whatever stack the thread has
// by then. The guard's handler runs on that stack: one of the guard's own in its place would be
// unmapped by the sanitizer at the thread's end (and handed out again from the spares, still
// unmapped, or unmapped a second time after the system had put something else there), while the
// sanitizer's own would never be unmapped.
bool has_signal_stack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_segmentation_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

// The sanitizer's runtime comes into the program with the sanitized code and announces itself by
// its entry points, whether or not this library was built with it.
bool address_sanitizer_present() noexcept {
    static const bool present =
        TESTRUN_ADDRESS_SANITIZER != 0 || dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return present;
}

void note_started_thread_stack(const void* top, std::size_t size) noexcept {
    t_started_top = reinterpret_cast<std::uintptr_t>(top);
    t_started_size = size;
}

bool report_if_stack_overflow(const void* fault_address) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(fault_address);
    if (address < t_guard_low || address >= t_guard_high) {
        return false;
    }
    char buffer[kOverflowReportSize];
    write_in_handler(kStderrFd,
                     compose_overflow_report(buffer, current_native_thread_id(), on_main_thread()));
    return true;
}

ThreadStackGuard::ThreadStackGuard() {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    note_guard_range();
    prepare_overflow_report();

    if (address_sanitizer_present() && has_signal_stack()) {
        return;
    }
    const std::size_t size = alternate_stack_size();
    void* memory = take_alternate_stack(size);
    if (memory == nullptr) {
        return;
    }
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = size;
    if (sigaltstack(&alternate, nullptr) != 0) {
        give_back_alternate_stack(memory);
        return;
    }
    reserved_ = memory;
}

void give_back_signal_stack(void* stack) noexcept {
    if (stack != nullptr) {
        give_back_alternate_stack(stack);
    }
}

ThreadStackGuard::~ThreadStackGuard() {
    if (reserved_ == nullptr) {
        return;
    }
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    sigaltstack(&disabled, nullptr);
    give_back_alternate_stack(reserved_);
}

}  // namespace testrun::platform
