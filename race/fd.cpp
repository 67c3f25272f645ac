/*
 * Wraps the system calls for descriptors, pipes and files so that their failures come back as
 * IoError values. FileDescriptor closes what it owns, which lets the functions here return early
 * on an error without leaking. read_utf8_file pulls chunks through read_some until an empty one
 * marks the end of the file.
 */
#include "race/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "testrun/fd_write.hpp"
#include "testrun/utf8.hpp"

namespace race {

namespace {

std::string_view file_kind(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        default:
            return "of an unknown kind";
    }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose its number.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) {
        // The descriptor is released whatever close reports; retrying could close a reused one.
        ::close(fd_);
        fd_ = -1;
    }
}

Expected<Pipe, IoError> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

Expected<void, IoError> write_all(int fd, std::string_view bytes) {
    return testrun::write_all_fd(fd, bytes);
}

Expected<void, IoError> read_some(int fd, std::string& chunk) {
    constexpr std::size_t kChunkSize = 64 * 1024;
    // Gives read its full room again, since the previous call left chunk at the size it had
    // received.
    chunk.resize(kChunkSize);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got >= 0) {
            chunk.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != EINTR) {
            chunk.clear();
            return testrun::Unexpected(IoError::last_os_error());
        }
    }
}

Expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                         std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.is_open()) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return write_all(file.get(), bytes);
}

Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                              std::size_t limit) {
    // O_NOCTTY keeps a terminal found at this path from becoming the controlling terminal of the
    // process.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open()) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the kind checked is that of the very file read
    // below, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    if (!S_ISREG(status.st_mode)) {
        return testrun::Unexpected(IoError::with_message(
            testrun::IoErrorKind::InvalidInput,
            fmt::format("not a regular file but {}", file_kind(status.st_mode))));
    }
    std::string text;
    std::string chunk;
    do {
        if (auto read = read_some(file.get(), chunk); !read) {
            return testrun::Unexpected(std::move(read).error());
        }
        // With the default limit of 4194304 bytes, 64 full chunks of 65536 fit exactly, and the
        // next read comes back empty and ends the loop. One byte more arrives in a 65th chunk and
        // is refused.
        text += chunk;
        // A file that grows while it is read stops here too.
        if (text.size() > limit) {
            return testrun::Unexpected(IoError::with_message(
                testrun::IoErrorKind::FileTooLarge, fmt::format("larger than {} bytes", limit)));
        }
    } while (!chunk.empty());
    // Checked on the whole text because a chunk boundary may fall inside a multi-byte character.
    if (!testrun::is_valid_utf8(text)) {
        return testrun::Unexpected(IoError::with_message(testrun::IoErrorKind::InvalidData,
                                                         "stream did not contain valid UTF-8"));
    }
    return text;
}

}  // namespace race
