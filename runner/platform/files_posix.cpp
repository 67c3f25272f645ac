/*
 * Opens, reads, creates and touches files through POSIX calls, with close-on-exec asked for at
 * each open. Reading passes a lambda around `read` to the shared loop, which applies the limit;
 * the descriptor stays open until that loop has returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runner/platform/files.hpp"
#include "testrun/utf8.hpp"

namespace testrun::platform {

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    // Close-on-exec: a program started by another thread meanwhile must not inherit it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = read_up_to(limit, [fd](std::span<char> room) {
        for (;;) {
            const ssize_t n = ::read(fd, room.data(), room.size());
            if (n >= 0) {
                return std::optional<std::size_t>(static_cast<std::size_t>(n));
            }
            // EINTR means a signal came before any byte was read, so the same read is tried again;
            // another error gives the loop an empty result, which discards the bytes gathered so
            // far.
            if (errno != EINTR) {
                return std::optional<std::size_t>();
            }
        }
    });
    ::close(fd);
    return bytes;
}

Expected<std::FILE*, IoError> create_file_for_writing(const std::filesystem::path& path) {
    // Close-on-exec ("e"): the programs that tests start must not hold the file open.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        return Unexpected(IoError::last_os_error());
    }
    return file;
}

Expected<void, IoError> touch_file(const std::filesystem::path& path) {
    // There is no O_TRUNC, so existing bytes stay; the process umask narrows 0666 for a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Unexpected(IoError::last_os_error());
    }
    ::close(fd);
    return {};
}

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace testrun::platform
