#include <windows.h>

#include <string>

#include "tests/runner/os_errors.hpp"

namespace os_errors {

namespace {

// The system's words in the ANSI code page: these are plain ASCII, which reads the same in UTF-8.
Example example(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return {static_cast<int>(code), message};
}

}  // namespace

Example not_found() {
    return example(ERROR_FILE_NOT_FOUND);
}

Example permission_denied() {
    return example(ERROR_ACCESS_DENIED);
}

Example storage_full() {
    return example(ERROR_DISK_FULL);
}

}  // namespace os_errors
