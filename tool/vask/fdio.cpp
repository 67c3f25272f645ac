/*
 * Loops over read(2) and write(2) until the whole buffer is through, and hands failures back as
 * errno values instead of throwing. read_file opens a path and leaves the reading to read_to_end,
 * which also works on a descriptor that the caller owns and must close itself.
 */
#include "tool/vask/fdio.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vask {

int write_all(int fd, std::string_view bytes, const std::function<bool()>& give_up) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno != EINTR) {
            return errno;
        }
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        // A blocking write stops short only when a signal interrupts it, with or without bytes
        // written: that is when the caller may want to give up.
        const bool cut_short = written < 0 || !bytes.empty();
        if (cut_short && give_up && give_up()) {
            return EINTR;
        }
    }
    return 0;
}

ReadResult read_to_end(int fd, std::size_t limit) {
    ReadResult result;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return result;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            return result;
        }
        const auto count = static_cast<std::size_t>(got);
        // The check comes before the append, so the result never grows past the limit: with a
        // limit of 10, 8 bytes held and 4 just read, the 4 are dropped and too_large is set.
        // Exactly 10 bytes still pass.
        if (result.bytes.size() + count > limit) {
            result.too_large = true;
            return result;
        }
        result.bytes.append(chunk, count);
    }
}

ReadResult read_file(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReadResult result;
        result.error = errno;
        return result;
    }
    ReadResult result = read_to_end(fd, limit);
    ::close(fd);
    return result;
}

}  // namespace vask
