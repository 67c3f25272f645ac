#include "race/guardian.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "race/signal_mask.hpp"

namespace race {

namespace {

enum Operation : int { kWatch = 1, kForget = 2 };

struct Record {
    int operation;
    pid_t group;
};

// More groups at once than any run has; a group beyond it is not guarded.
constexpr std::size_t kMaxGroups = 1024;

constexpr int kSocketInGuardian = 3;

void close_all_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
    for (int fd = first; fd < 65536; ++fd) {
        ::close(fd);
    }
}

// Keeps only the socket (as descriptor 3) and puts /dev/null on the standard streams, so that
// the guardian holds no pipe of the check: a pipe end it kept would keep its reader waiting.
void keep_only_socket(int socket) {
    if (socket != kSocketInGuardian) {
        ::dup2(socket, kSocketInGuardian);
    }
    close_all_from(kSocketInGuardian + 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        if (null != fd) {
            ::dup2(null, fd);
        }
    }
    if (null > 2) {
        ::close(null);
    }
}

// Runs in the forked child, where only async-signal-safe calls are allowed: the check may have
// had other threads at the fork, holding locks the child will never see released.
[[noreturn]] void guard(int socket) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        ::signal(signal_number, SIG_IGN);  // it must outlive the check to do its work
    }
    unblock_all_signals();
    ::prctl(PR_SET_NAME, "race-guardian");
    keep_only_socket(socket);

    static pid_t groups[kMaxGroups];
    std::size_t count = 0;
    for (;;) {
        Record record{};
        const ssize_t got = ::recv(kSocketInGuardian, &record, sizeof record, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof record)) {
            break;  // the check's end closed: it has ended, however
        }
        if (record.operation == kWatch && count < kMaxGroups) {
            groups[count++] = record.group;
        } else if (record.operation == kForget) {
            for (std::size_t i = 0; i < count; ++i) {
                if (groups[i] == record.group) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        ::kill(-groups[i], SIGKILL);
    }
    ::_exit(0);
}

}  // namespace

Guardian Guardian::start() {
    int ends[2];
    // Record boundaries are kept, and the check's end is close-on-exec: no tool inherits it, so
    // it closes exactly when the check ends.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return Guardian(-1, -1);
    }
    pid_t pid = -1;
    {
        const AllSignalsBlocked quiet;
        pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            guard(ends[1]);
        }
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return Guardian(-1, -1);
    }
    return Guardian(ends[0], pid);
}

Guardian::Guardian(Guardian&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), pid_(std::exchange(other.pid_, -1)) {}

void Guardian::watch(pid_t group) const {
    tell(kWatch, group);
}

void Guardian::forget(pid_t group) const {
    tell(kForget, group);
}

void Guardian::tell(int operation, pid_t group) const {
    if (socket_ < 0) {
        return;
    }
    const Record record{operation, group};
    // A guardian that is gone makes this fail with EPIPE, without a SIGPIPE; nothing to do then.
    while (::send(socket_, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace race
