/*
 * Does the file work on Win32 handles, which one helper opens with the access and disposition each
 * caller needs. Reading feeds the shared loop from ReadFile, while creating a file turns the
 * handle into a C stream in two steps, each with its own cleanup.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "runner/platform/files.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

// Handles made here are not inheritable: no security attributes ask for it.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // Sharing all three ways lets others read, write, rename or delete the file while it is open
    // here.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
    const HANDLE file = open_handle(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = read_up_to(limit, [file](std::span<char> room) {
        DWORD n = 0;
        if (!ReadFile(file, room.data(), static_cast<DWORD>(room.size()), &n, nullptr)) {
            return std::optional<std::size_t>();
        }
        // A successful read of 0 bytes is the end of the file, and the loop stops on it.
        return std::optional<std::size_t>(n);
    });
    CloseHandle(file);
    return bytes;
}

Expected<std::FILE*, IoError> create_file_for_writing(const std::filesystem::path& path) {
    const HANDLE handle = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        return Unexpected(IoError::last_os_error());
    }
    // On success the descriptor owns the handle, so the later failure path closes only the
    // descriptor: closing both would close the handle twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        IoError error = IoError::last_os_error();
        CloseHandle(handle);
        return Unexpected(std::move(error));
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        IoError error = IoError::last_os_error();
        _close(fd);
        return Unexpected(std::move(error));
    }
    return file;
}

Expected<void, IoError> touch_file(const std::filesystem::path& path) {
    // OPEN_ALWAYS opens an existing file as it is, where CREATE_ALWAYS would empty it.
    const HANDLE handle = open_handle(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        return Unexpected(IoError::last_os_error());
    }
    CloseHandle(handle);
    return {};
}

std::string path_text(const std::filesystem::path& path) {
    return narrowed(path.native());
}

}  // namespace testrun::platform
