/*
 * Maps errno values to error kinds and fetches their texts through the C library. The three
 * functions share no state beyond the calling thread's errno, which only last_os_error_code reads;
 * the other two work from the code they are given.
 */
#include <cerrno>
#include <cstring>

#include "runner/base/os_error.hpp"

namespace testrun::platform {

int last_os_error_code() noexcept {
    // errno is separate for each thread, so failures on other threads do not show here.
    return errno;
}

IoErrorKind kind_of_os_error(int code) noexcept {
    switch (code) {
        case ENOENT:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case ECONNREFUSED:
            return IoErrorKind::ConnectionRefused;
        case ECONNRESET:
            return IoErrorKind::ConnectionReset;
        case EPIPE:
            return IoErrorKind::BrokenPipe;
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a
        // duplicate label and fail to compile.
        case EAGAIN:
            return IoErrorKind::WouldBlock;
        case ENOTDIR:
            return IoErrorKind::NotADirectory;
        case EISDIR:
            return IoErrorKind::IsADirectory;
        case ENOTEMPTY:
            return IoErrorKind::DirectoryNotEmpty;
        case EROFS:
            return IoErrorKind::ReadOnlyFilesystem;
        case ENOSPC:
            return IoErrorKind::StorageFull;
        case EFBIG:
            return IoErrorKind::FileTooLarge;
        case EBUSY:
            return IoErrorKind::ResourceBusy;
        case EINVAL:
            return IoErrorKind::InvalidInput;
        case ETIMEDOUT:
            return IoErrorKind::TimedOut;
        case EINTR:
            return IoErrorKind::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP:
            return IoErrorKind::Unsupported;
        case ENOMEM:
            return IoErrorKind::OutOfMemory;
        default:
            return IoErrorKind::Uncategorized;
    }
}

std::string os_error_message(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The copy is made while `buffer` is still alive, since the returned text may point into it.
    std::string message(text);
    // Checking for empty first matters: back() on an empty string is undefined.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

}  // namespace testrun::platform
