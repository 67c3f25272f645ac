#pragma once
// Catching a thread's stack overflow to report it (runner/failure/stack_overflow.hpp). On POSIX
// systems a SIGSEGV handler runs on an alternate signal stack of the thread's own, and any other
// SIGSEGV or SIGBUS (a fault elsewhere, or one sent by kill or raise) ends the process as the
// signal's default action does. On Windows a vectored exception handler runs on the part of the
// stack the thread keeps in reserve (its stack guarantee), and leaves every other exception to
// whoever handles it.

namespace testrun::platform {

// Installs the process-wide handler (once) and makes the calling thread ready to report its
// overflow for as long as the guard lives.
class ThreadStackGuard {
  public:
    ThreadStackGuard();
    ~ThreadStackGuard();
    ThreadStackGuard(const ThreadStackGuard&) = delete;
    ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

  private:
    void* reserved_ = nullptr;  // what the guard set aside for the handler, if anything
};

// For a handler of faults that takes over from the guard's own (runner/platform/crash_signals):
// writes the overflow report when `fault_address` lies at the end of the calling thread's stack,
// and says whether it did. On Windows the guard's handler reports overflows ahead of every
// other handler, so this always says no there.
bool report_if_stack_overflow(const void* fault_address) noexcept;

}  // namespace testrun::platform
