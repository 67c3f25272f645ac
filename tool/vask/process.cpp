/*
 * Tells the end of a process in two ways: by reading its state and start time from /proc, and by
 * blocking on a pidfd. An identity has to be taken while the process still runs, since a later
 * look compares against its start time. The wait reports only whether waiting worked, so has_ended
 * gives the actual answer.
 */
#include "tool/vask/process.hpp"

#include <cerrno>
#include <sstream>
#include <string>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tool/vask/fdio.hpp"

namespace vask {

namespace {

struct ProcessStat {
    char state = '?';
    unsigned long long start_ticks = 0;
};

// Reads the state and the start time from /proc/<pid>/stat: "pid (name) state ppid ..." where
// the start time is the 20th field after the name, which itself may hold blanks and ")".
std::optional<ProcessStat> read_stat(pid_t pid) {
    const ReadResult file = read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    // The last ")" closes the name, even for one like "a) b".
    const std::size_t name_end = file.bytes.rfind(')');
    if (file.error != 0 || file.too_large || name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(file.bytes.substr(name_end + 1));
    ProcessStat stat;
    fields >> stat.state;
    std::string skipped;
    // The state was field 1 after the name; skipping fields 2 to 19 leaves the start time, field
    // 20, next.
    for (int field = 0; field < 18; ++field) {
        fields >> skipped;
    }
    fields >> stat.start_ticks;
    if (!fields) {
        return std::nullopt;
    }
    return stat;
}

}  // namespace

ProcessIdentity identify_process(pid_t pid) {
    ProcessIdentity identity{pid, std::nullopt};
    if (const std::optional<ProcessStat> stat = read_stat(pid)) {
        identity.start_ticks = stat->start_ticks;
    }
    return identity;
}

// On failure the syscall gives -1, which makes wait_for return false and the destructor close
// nothing.
ProcessEnd::ProcessEnd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessEnd::~ProcessEnd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ProcessEnd::wait_for(std::chrono::steady_clock::duration bound) const {
    if (fd_ < 0) {
        return false;
    }
    pollfd end{fd_, POLLIN, 0};
    // Rounded up, so that a bound of 0.4 ms waits 1 ms instead of polling with 0 and returning at
    // once.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(bound).count();
    // A timeout or a signal also gives true, so true does not prove that the process has ended.
    return ::poll(&end, 1, static_cast<int>(milliseconds)) >= 0 || errno == EINTR;
}

bool has_ended(const ProcessIdentity& process) {
    if (!process.start_ticks) {
        return true;
    }
    const std::optional<ProcessStat> stat = read_stat(process.pid);
    // A different start time means the pid was reused.
    return !stat || stat->state == 'Z' || stat->state == 'X' ||
           stat->start_ticks != *process.start_ticks;
}

}  // namespace vask
