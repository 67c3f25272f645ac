#pragma once
// UTF-8 from the UTF-16 and UTF-32 units of wide texts (char16_t, char32_t, wchar_t), for showing
// them where everything else is UTF-8.

#include <string>
#include <string_view>

namespace testrun {

// Each unpaired surrogate, and each unit that is no Unicode scalar value, becomes one U+FFFD, as
// in utf8_lossy.
std::string utf8_from_utf16(std::u16string_view units);
std::string utf8_from_utf32(std::u32string_view units);

}  // namespace testrun
