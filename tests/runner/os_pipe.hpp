#pragma once
// A pipe between two file descriptors of this process, neither inherited by other programs.

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

struct OsPipe {
    int read_end = -1;
    int write_end = -1;
};

// Fails the test when the system will not make one.
OsPipe make_pipe();
void close_fd(int fd);
// As read(2): the byte count, 0 at the end, negative on an error.
long read_fd(int fd, char* buffer, std::size_t size);

// Whether a SIGPIPE waits for this process (POSIX systems; Windows has no such signal).
bool pipe_signal_pending();

// Larger than a pipe holds, so the system accepts it in parts; not one byte repeated, so that a
// part lost or written twice shows.
std::string big_text();

// Reads `fd` into `received` on a thread of its own until the write end closes; `before` runs
// on that thread first.
std::thread drain(int fd, std::string& received, std::function<void()> before = nullptr);
