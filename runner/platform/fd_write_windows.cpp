#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/platform/stdout_diversion.hpp"
#include "runner/text/wide_text_windows.hpp"
#include "testrun/fd_write.hpp"

namespace testrun {

namespace {

// A console takes at most this many UTF-16 units per call on some systems.
constexpr std::size_t kConsoleChunk = 8192;

IoError write_zero() {
    return IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer");
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Hands `rest` to `write_chunk` (which says how many units it took, or false on failure) at most
// `most` units at a time until all of it is taken.
template <class Char, class WriteChunk>
Expected<void, IoError> write_in_chunks(std::basic_string_view<Char> rest, std::size_t most,
                                        WriteChunk write_chunk) {
    while (!rest.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(rest.size(), most));
        DWORD written = 0;
        if (!write_chunk(rest.data(), chunk, &written)) {
            return Unexpected(IoError::last_os_error());
        }
        if (written == 0) {
            return Unexpected(write_zero());
        }
        rest.remove_prefix(written);
    }
    return {};
}

Expected<void, IoError> write_console(HANDLE console, std::string_view bytes) {
    const std::wstring text = platform::widened(bytes);
    return write_in_chunks(std::wstring_view(text), kConsoleChunk,
                           [console](const wchar_t* units, DWORD count, DWORD* written) {
                               return WriteConsoleW(console, units, count, written, nullptr) != 0;
                           });
}

Expected<void, IoError> write_file(HANDLE file, std::string_view bytes) {
    return write_in_chunks(bytes, MAXDWORD, [file](const char* data, DWORD count, DWORD* written) {
        return WriteFile(file, data, count, written, nullptr) != 0;
    });
}

}  // namespace

// Windows has no SIGPIPE to hold.
platform::PipeSignalHold::PipeSignalHold() noexcept = default;
platform::PipeSignalHold::~PipeSignalHold() = default;
platform::PipeSignalHold::Lift::Lift() noexcept = default;
platform::PipeSignalHold::Lift::~Lift() = default;

// The C runtime's _dup makes an inheritable handle: the copy's is made private by hand. _dup2
// onto descriptor 1 sets the process's standard output handle for console programs; it is set
// here as well, for the programs that tests start and for code that writes to the handle itself.
std::optional<int> platform::copy_stdout() noexcept {
    const int copy = _dup(1);
    if (copy < 0) {
        return std::nullopt;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(copy)), HANDLE_FLAG_INHERIT, 0);
    return copy;
}

std::optional<int> platform::divert_stdout() noexcept {
    const std::optional<int> copy = copy_stdout();
    if (!copy) {
        return std::nullopt;
    }
    // -1: not open; -2: a program without a console, whose standard error leads nowhere.
    const intptr_t error_handle = _get_osfhandle(2);
    const bool has_stderr = error_handle != -1 && error_handle != -2 && error_handle != 0;
    const int null_device = has_stderr ? -1 : _open("NUL", _O_WRONLY | _O_BINARY);
    const int target = has_stderr ? 2 : null_device;
    if (target >= 0 && _dup2(target, 1) == 0) {
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    }
    if (null_device >= 0) {
        _close(null_device);
    }
    return copy;
}

bool wait_until_writable(int) noexcept {
    return true;
}

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return Unexpected(IoError::from_os_error(ERROR_INVALID_HANDLE));
    }
    return is_console(handle) ? write_console(handle, bytes) : write_file(handle, bytes);
}

void write_in_handler(int fd, std::string_view bytes) noexcept {
    try {
        static_cast<void>(write_all_fd(fd, bytes));
    } catch (...) {
        // No memory for the error: it would have been dropped all the same.
    }
}

Expected<void, IoError> flush_stdio(std::FILE* stream) {
    if (std::fflush(stream) == 0) {
        return {};
    }
    // The C runtime's write failed in WriteFile, whose error is still the thread's last one.
    IoError error = IoError::last_os_error();
    std::clearerr(stream);
    return Unexpected(std::move(error));
}

}  // namespace testrun
