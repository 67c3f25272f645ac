/*
 * Maps Windows system error codes to error kinds through a table and asks the system for their
 * texts. Codes travel as int, as the shared interface wants, and are turned back into DWORD
 * wherever Windows or the table needs them. Messages arrive as wide text in memory the system
 * allocates, and are narrowed and trimmed before they are returned.
 */
#include <windows.h>

#include <fmt/format.h>

#include "runner/base/os_error.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

struct KindOfCode {
    DWORD code;
    IoErrorKind kind;
};

// Several codes may share a kind, but each code needs only one row: the lookup stops at the first
// match, so a second row for the same code would have no effect.
constexpr KindOfCode kKindsOfCodes[] = {
    {ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound},
    {ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound},
    {ERROR_INVALID_DRIVE, IoErrorKind::NotFound},
    {ERROR_BAD_NETPATH, IoErrorKind::NotFound},
    {ERROR_BAD_NET_NAME, IoErrorKind::NotFound},
    {ERROR_ACCESS_DENIED, IoErrorKind::PermissionDenied},
    {ERROR_PRIVILEGE_NOT_HELD, IoErrorKind::PermissionDenied},
    {ERROR_BROKEN_PIPE, IoErrorKind::BrokenPipe},
    {ERROR_NO_DATA, IoErrorKind::BrokenPipe},
    {ERROR_PIPE_NOT_CONNECTED, IoErrorKind::BrokenPipe},
    {ERROR_ALREADY_EXISTS, IoErrorKind::AlreadyExists},
    {ERROR_FILE_EXISTS, IoErrorKind::AlreadyExists},
    {ERROR_DIRECTORY, IoErrorKind::NotADirectory},
    {ERROR_DIR_NOT_EMPTY, IoErrorKind::DirectoryNotEmpty},
    {ERROR_WRITE_PROTECT, IoErrorKind::ReadOnlyFilesystem},
    {ERROR_DISK_FULL, IoErrorKind::StorageFull},
    {ERROR_HANDLE_DISK_FULL, IoErrorKind::StorageFull},
    {ERROR_FILE_TOO_LARGE, IoErrorKind::FileTooLarge},
    {ERROR_BUSY, IoErrorKind::ResourceBusy},
    {ERROR_SHARING_VIOLATION, IoErrorKind::ResourceBusy},
    {ERROR_LOCK_VIOLATION, IoErrorKind::ResourceBusy},
    {ERROR_INVALID_PARAMETER, IoErrorKind::InvalidInput},
    {ERROR_INVALID_NAME, IoErrorKind::InvalidInput},
    {ERROR_BAD_PATHNAME, IoErrorKind::InvalidInput},
    {ERROR_TIMEOUT, IoErrorKind::TimedOut},
    {WAIT_TIMEOUT, IoErrorKind::TimedOut},
    {ERROR_CALL_NOT_IMPLEMENTED, IoErrorKind::Unsupported},
    {ERROR_NOT_SUPPORTED, IoErrorKind::Unsupported},
    {ERROR_HANDLE_EOF, IoErrorKind::UnexpectedEof},
    {ERROR_NOT_ENOUGH_MEMORY, IoErrorKind::OutOfMemory},
    {ERROR_OUTOFMEMORY, IoErrorKind::OutOfMemory},
};

}  // namespace

int last_os_error_code() noexcept {
    // A code too large for int turns negative here and converts back to the same DWORD later:
    // 4294967295 becomes -1 and then 4294967295 again.
    return static_cast<int>(GetLastError());
}

IoErrorKind kind_of_os_error(int code) noexcept {
    // A linear scan, so the rows need no particular order.
    for (const KindOfCode& entry : kKindsOfCodes) {
        if (entry.code == static_cast<DWORD>(code)) {
            return entry.kind;
        }
    }
    return IoErrorKind::Uncategorized;
}

std::string os_error_message(int code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, which is why a pointer to the pointer is passed under a cast.
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments
    // are supplied for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        // Reached when the system has no text for the code; the number is kept so that the error
        // can still be identified.
        return fmt::format("Unknown error {}", code);
    }
    std::string message = narrowed(std::wstring_view(text, length));
    // The buffer belongs to this function and is released with LocalFree, but only after the
    // narrowed copy has been made.
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

}  // namespace testrun::platform
