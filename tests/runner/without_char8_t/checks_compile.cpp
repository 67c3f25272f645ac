// Compiled with -fno-char8_t, where u8 literals are char texts and char8_t is no type: the public
// headers and the checks on every other character type still compile.

#if defined(__cpp_char8_t)
#error "this file is for a build without char8_t"
#endif

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "all_public_headers.hpp"

namespace without_char8_t {

void checks_on_every_character_type() {
    const char* const text = u8"abc";
    TR_CHECK_EQ(text, std::string("abc"));
    TR_CHECK_EQ(u8'a', 'a');
    TR_EXPECT_NE(std::u16string(u"x"), u"y");
    TR_CHECK_EQ(U'x', std::u32string_view(U"x")[0], "{} {}", u"x", L'x');
    TR_EXPECT_EQ(static_cast<const wchar_t*>(L"w"), std::wstring(L"w"));
    static_cast<void>(testrun::diagnostic(std::u16string(u"x")));
}

}  // namespace without_char8_t
