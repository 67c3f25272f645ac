/*
 * Implements the pipe helpers as thin wrappers over POSIX calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "testrun/testrun.hpp"
#include "tests/runner/os_pipe.hpp"

OsPipe make_pipe() {
    int ends[2];
    // O_CLOEXEC is set as the pipe is made, leaving no moment when a started program could inherit
    // an end.
    TR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {ends[0], ends[1]};
}

void close_fd(int fd) {
    ::close(fd);
}

long read_fd(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(::read(fd, buffer, size));
}

bool pipe_signal_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}
