#pragma once
// Stack overflow reports: a thread that runs into its stack's guard page writes
// "thread '{name}' ({id}) has overflowed its stack" and the process ends as the platform ends a
// stack overflow (SIGSEGV). The handler runs on an alternate signal stack of the thread's own.
// Any other SIGSEGV or SIGBUS, a fault elsewhere or one sent by kill or raise, ends the process
// as the signal's default action does.

#include <cstddef>
#include <string_view>

namespace testrun {

// Installs the process-wide handler (once) and gives the calling thread its alternate signal
// stack for as long as the guard lives.
class ThreadStackGuard {
  public:
    ThreadStackGuard();
    ~ThreadStackGuard();
    ThreadStackGuard(const ThreadStackGuard&) = delete;
    ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

  private:
    void* alternate_stack_ = nullptr;
};

// Keeps a copy of the thread's name where the signal handler can read it without allocating.
void note_thread_name_for_overflow(std::string_view name);

}  // namespace testrun
