#pragma once
// Whether another process has ended, told from the process table (Linux's /proc).

#include <optional>

#include <sys/types.h>

namespace vask {

struct ProcessIdentity {
    pid_t pid = 0;
    // The start time of the process in clock ticks since boot, which tells it apart from a later
    // process that got the same pid; nothing when /proc cannot tell.
    std::optional<unsigned long long> start_ticks;
};

ProcessIdentity identify_process(pid_t pid);

// Whether the process has ended: it is gone, a zombie waiting for its parent, or its pid now
// belongs to another process. Without /proc there is nothing to ask, and it counts as ended.
bool has_ended(const ProcessIdentity& process);

}  // namespace vask
