/*
 * Reads environment variables and the command line through the wide Windows calls. The three
 * variable readers share wide_variable and differ only in how they convert its result.
 */
#include <windows.h>

#include <shellapi.h>

#include <utility>

#include "runner/platform/environment.hpp"
#include "runner/text/wide_text_windows.hpp"

namespace testrun::platform {

namespace {

std::optional<std::wstring> wide_variable(const char* name) {
    const std::wstring wide_name = widened(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty variable also gives length 0, so a stale ERROR_ENVVAR_NOT_FOUND from an earlier
        // call would make it look unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        // On success the length leaves out the terminator, so it is below the buffer size. A value
        // of 100 units first returns 101; the second call, with room for 101, returns 100. The
        // loop also covers a value that grows between calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the room it needs, with its terminator
    }
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    if (std::optional<std::wstring> value = wide_variable(name)) {
        return narrowed_strictly(*value);
    }
    return std::nullopt;
}

std::optional<std::string> environment_variable_unchecked(const char* name) {
    if (std::optional<std::wstring> value = wide_variable(name)) {
        return narrowed(*value);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    if (std::optional<std::wstring> value = wide_variable(name)) {
        return std::filesystem::path(std::move(*value));
    }
    return std::nullopt;
}

std::vector<std::string> process_arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.push_back(narrowed(wide[i]));
    }
    // The array and its strings are one allocation, freed only after each argument has been
    // converted.
    LocalFree(wide);
    return args;
}

}  // namespace testrun::platform
