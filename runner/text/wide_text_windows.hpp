#pragma once
// Windows speaks UTF-16; the runner speaks UTF-8. Conversions between the two for the Windows
// sources of this folder.

#include <optional>
#include <string>
#include <string_view>

namespace testrun::platform {

// Invalid UTF-8 turns into U+FFFD.
std::wstring widened(std::string_view utf8);

// Nothing when `utf16` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> narrowed_strictly(std::wstring_view utf16);

// An unpaired surrogate turns into U+FFFD.
std::string narrowed(std::wstring_view utf16);

}  // namespace testrun::platform
