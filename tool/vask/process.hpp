#pragma once
// Whether another process has ended, told from the process table (Linux's /proc).

#include <chrono>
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

// The end of a process that is not this one's child, as the system tells it (a pidfd on Linux),
// so that whoever waits for it learns of it at once instead of looking again and again.
class ProcessEnd {
  public:
    explicit ProcessEnd(pid_t pid);
    ~ProcessEnd();
    ProcessEnd(const ProcessEnd&) = delete;
    ProcessEnd& operator=(const ProcessEnd&) = delete;

    // Waits until the process has ended, at most `bound`. False when the system cannot tell of
    // the process's end (too old a kernel, or no such process when this was made): the caller
    // then has to look for itself.
    bool wait_for(std::chrono::steady_clock::duration bound) const;

  private:
    int fd_ = -1;
};

}  // namespace vask
