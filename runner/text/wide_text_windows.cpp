/*
 * Converts text between UTF-8 and UTF-16 through the Windows API. Each conversion calls the API
 * twice, first with no buffer to learn the length and then to fill a string of that size.
 */
#include "runner/text/wide_text_windows.hpp"

#include <windows.h>

namespace testrun::platform {

namespace {

std::optional<std::string> narrowed_with(std::wstring_view utf16, DWORD flags) {
    // Empty text is answered here because the API returns 0 for it, which the check below would
    // take for a failure.
    if (utf16.empty()) {
        return std::string();
    }
    const int source_length = static_cast<int>(utf16.size());
    // The source length is passed explicitly, so the result counts no terminating null.
    const int length = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), source_length, nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, utf16.data(), source_length, text.data(), length, nullptr,
                        nullptr);
    return text;
}

}  // namespace

std::wstring widened(std::string_view utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int source_length = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), source_length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), source_length, text.data(), length);
    return text;
}

std::optional<std::string> narrowed_strictly(std::wstring_view utf16) {
    // This flag makes the API fail on an unpaired surrogate instead of replacing it.
    return narrowed_with(utf16, WC_ERR_INVALID_CHARS);
}

std::string narrowed(std::wstring_view utf16) {
    return narrowed_with(utf16, 0).value_or(std::string());
}

}  // namespace testrun::platform
