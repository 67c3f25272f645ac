#pragma once
// POSIX only: whether a signal was sent (kill, raise, abort, sigqueue, by this process or
// another) rather than raised by a faulting instruction. A sent one carries its sender, not a
// fault address, and no instruction runs again to end the process.

#include <signal.h>

namespace testrun::platform {

inline bool was_sent(const siginfo_t* info) noexcept {
    return info->si_code <= 0;
}

}  // namespace testrun::platform
