/*
 * Implements the pipe helpers over the C runtime's descriptor calls.
 */
#include <fcntl.h>
#include <io.h>

#include "testrun/testrun.hpp"
#include "tests/runner/os_pipe.hpp"

namespace {

// A sixteenth of the 1 MiB that big_text() returns.
constexpr unsigned kPipeSize = 64 * 1024;

}  // namespace

OsPipe make_pipe() {
    int ends[2];
    // Binary mode keeps line breaks untranslated, so the bytes read equal those written.
    TR_CHECK_EQ(::_pipe(ends, kPipeSize, _O_BINARY | _O_NOINHERIT), 0);
    return {ends[0], ends[1]};
}

void close_fd(int fd) {
    ::_close(fd);
}

long read_fd(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(::_read(fd, buffer, static_cast<unsigned>(size)));
}

bool pipe_signal_pending() {
    return false;
}
