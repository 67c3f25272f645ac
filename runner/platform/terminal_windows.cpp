#include <windows.h>

#include <cstddef>
#include <vector>

#include "runner/platform/terminal.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

HANDLE stdout_handle() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

// The pipe's name, or nothing for anything that is not a pipe or will not say.
std::optional<std::string> pipe_name(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_PIPE) {
        return std::nullopt;
    }
    // FILE_NAME_INFO ends in a one-unit array: the room after it holds the rest of the name.
    std::vector<std::byte> room(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(room.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(room.size()))) {
        return std::nullopt;
    }
    return narrowed(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

}  // namespace

bool stdout_is_terminal() {
    const HANDLE handle = stdout_handle();
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        return true;
    }
    const std::optional<std::string> name = pipe_name(handle);
    return name && is_terminal_pipe_name(*name);
}

bool has_console_attributes() noexcept {
    return true;
}

std::optional<std::uint16_t> read_stdout_console_attributes() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(stdout_handle(), &info)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(info.wAttributes);
}

void write_stdout_console_attributes(std::uint16_t attributes) {
    SetConsoleTextAttribute(stdout_handle(), attributes);
}

}  // namespace testrun::platform
