#pragma once
// Catching a thread's stack overflow to report it (runner/platform/stack_overflow.hpp). On POSIX
// systems a SIGSEGV handler runs on an alternate signal stack of the thread's own, and any other
// SIGSEGV or SIGBUS (a fault elsewhere, or one sent by kill or raise) ends the process as the
// signal's default action does. On Windows a vectored exception handler runs on the part of the
// stack the thread keeps in reserve (its stack guarantee), and leaves every other exception to
// whoever handles it.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TESTRUN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTRUN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TESTRUN_ADDRESS_SANITIZER
#define TESTRUN_ADDRESS_SANITIZER 0
#endif

namespace testrun::platform {

// Whether the program runs under the address sanitizer: this library built with it, or a test
// program built with it and linked against this library built without it (the sanitizer's
// runtime is then in the process all the same, and does to signal stacks what it always does).
bool address_sanitizer_present() noexcept;

// Installs the process-wide handler (once) and makes the calling thread ready to report its
// overflow for as long as the guard lives.
class ThreadStackGuard {
  public:
    ThreadStackGuard();
    ~ThreadStackGuard();
    ThreadStackGuard(const ThreadStackGuard&) = delete;
    ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

    // The signal stack the thread may keep past the guard's end, or null: when the guard set
    // nothing aside, and under the address sanitizer, which unmaps whatever signal stack a
    // thread has when it ends, ours too (there the guard's own ending takes it back first).
    void* signal_stack_to_keep() const noexcept {
        return address_sanitizer_present() ? nullptr : reserved_;
    }

    // Ends the guard without taking its signal stack from the thread, which keeps it to its end
    // at no cost: clearing it is a system call on every thread. Whoever learns that the thread
    // has ended (its join) hands the stack back with give_back_signal_stack.
    void keep_until_thread_end() noexcept { reserved_ = nullptr; }

  private:
    void* reserved_ = nullptr;  // what the guard set aside for the handler, if anything
};

// Takes back a signal stack kept by keep_until_thread_end, once its thread has ended.
void give_back_signal_stack(void* stack) noexcept;

// For a handler of faults that takes over from the guard's own (runner/platform/crash_signals):
// writes the overflow report when `fault_address` lies at the end of the calling thread's stack,
// and says whether it did. On Windows the guard's handler reports overflows ahead of every
// other handler, so this always says no there.
bool report_if_stack_overflow(const void* fault_address) noexcept;

#if !defined(_WIN32)
// On the first frame of a thread that start_native_thread started: the guard then knows the
// thread's stack from `top` (an address in that frame) and the `size` it was made with, and need
// not ask the system for it.
void note_started_thread_stack(const void* top, std::size_t size) noexcept;
#endif

}  // namespace testrun::platform
