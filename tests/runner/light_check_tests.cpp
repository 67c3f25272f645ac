// What checks show in a test file that sees neither fmt nor std::ostream: the renderings the
// library makes of numbers, texts and pointers, and those this file makes of its own types, are
// the ones a file that sees both gets (diagnostic_tests.cpp).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/shapes.hpp"

// If an include brought in fmt or std::ostream, the cases below would exercise the other
// renderings and could still pass. Stopping the build keeps that from going unnoticed.
static_assert(!TR_DETAIL_FMT_SEEN && !TR_DETAIL_OSTREAM_SEEN,
              "this file checks the renderings made without fmt and std::ostream");

namespace {

// The lambda captures nothing. The body travels as an untyped address and is cast back to Body
// inside, so it is borrowed, not copied, and the cast must name exactly the type whose address is
// passed.
template <class Body>
std::optional<std::string> failure_message(const Body& body) {
    return shapes::failure_message(
        [](const void* context) { (*static_cast<const Body*>(context))(); }, &body);
}

// What a check shows of `value`: an error result's message holds the rendering alone.
template <class T>
std::string shown(const T& value) {
    // An Expected holding an error makes expect() fail, and its message is "shown: " followed by
    // the rendering of the error, so T is rendered without a comparison or a second operand.
    const std::optional<std::string> message = failure_message(
        [&] { testrun::expect(testrun::Expected<int, T>(testrun::Unexpected(value)), "shown"); });
    // Cuts the 7 characters of "shown: ", so "shown: -5" gives "-5". Without a failure the same
    // cut leaves "lure)" of the fallback, which equals no expected rendering, so the case still
    // fails.
    return message.value_or("(no failure)").substr(std::string_view("shown: ").size());
}

void a_function() {}

TR_TEST(light_checks_render_as_with_fmt_and_streams) {
    struct Case {
        const char* what;
        std::string rendered;
        std::string expected;
    };
    char mutable_text[] = "mutable";
    const int* no_int = nullptr;
    const void* no_address = nullptr;
    const char* no_text = nullptr;
    // The closing 0 would make this readable as the C string "ab", so the check at the end can
    // tell an address from text.
    const unsigned char bytes[] = {'a', 'b', 0};
    // The static type picks the rendering: unsigned char 65 is a number, not 'A', and a null char
    // pointer is "nullptr" where a null const int* is "0". A function pointer gives "1", as
    // std::ostream prints it after conversion to bool. A type with no rendering of its own shows
    // its name, size and bytes in memory order, so Point{1, 2} starts with 01 on a little-endian
    // machine.
    const Case cases[] = {
        {"int", shown(-5), "-5"},
        {"unsigned long long", shown(18446744073709551615ull), "18446744073709551615"},
        {"unsigned char", shown(static_cast<unsigned char>(65)), "65"},
        {"signed char", shown(static_cast<signed char>(-2)), "-2"},
        {"double", shown(0.1), "0.1"},
        {"float", shown(0.1f), "0.1"},
        {"large double", shown(1e20), "1e+20"},
        {"long double", shown(2.5L), "2.5"},
        {"bool", shown(true), "true"},
        {"char", shown('\n'), R"('\n')"},
        {"C string", shown(static_cast<const char*>("a\"b")), R"("a\"b")"},
        {"null C string", shown(no_text), "nullptr"},
        {"char pointer", shown(static_cast<char*>(mutable_text)), R"("mutable")"},
        {"null char pointer", shown(static_cast<char*>(nullptr)), "nullptr"},
        {"std::string", shown(std::string("tab\t")), R"("tab\t")"},
        {"std::string_view", shown(std::string_view("view")), R"("view")"},
        {"nullptr", shown(nullptr), "nullptr"},
        {"null void pointer", shown(no_address), "0x0"},
        {"null object pointer", shown(no_int), "0"},
        {"function pointer", shown(&a_function), "1"},
        {"null unsigned char pointer", shown(static_cast<const unsigned char*>(nullptr)), "0"},
        {"scoped enum", shown(shapes::Method::Post), "shapes::Method(7)"},
        {"vector of texts", shown(std::vector<std::string>{"a", "b\n"}), R"(["a", "b\n"])"},
        {"vector of chars", shown(std::vector<char>{'x'}), "['x']"},
        {"map", shown(std::map<std::string, int>{{"a", 1}}), R"({"a": 1})"},
        {"set", shown(std::set<int>{1, 2}), "{1, 2}"},
        {"pair", shown(std::pair{1, std::string("one")}), R"((1, "one"))"},
        {"tuple", shown(std::tuple{false, 'c', shapes::Method::Get}),
         "(false, 'c', shapes::Method(0))"},
        {"optional", shown(std::optional<std::optional<int>>{std::optional<int>{}}), "Some(None)"},
        {"own operator<<", shown(shapes::Streamed{42}), "Streamed#42"},
        {"own Diagnostic", shown(testrun::IoError::from_kind(testrun::IoErrorKind::NotFound)),
         testrun::IoError::from_kind(testrun::IoErrorKind::NotFound).diagnostic()},
        {"anything else", shown(shapes::Point{1, 2}),
         "shapes::Point (8 bytes: 01 00 00 00 02 00 00 00)"},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(c.rendered, c.expected, "case: {}", c.what);
    }
    const int number = 5;
    // The address differs from run to run, so only its form is checked: lower-case hexadecimal
    // after 0x, with nothing around it.
    TR_EXPECT_MATCHES(shown(&number), "^0x[0-9a-f]+$");
    // A byte buffer is no text: its pointer compares as an address and shows as one.
    TR_EXPECT_MATCHES(shown(static_cast<const unsigned char*>(bytes)), "^0x[0-9a-f]+$");
}

TR_TEST(light_checks_render_wide_characters_and_texts_as_escaped_utf8) {
    struct Case {
        const char* what;
        std::string rendered;
        std::string expected;
    };
    // U+FFFD in UTF-8, expected in place of each unit that cannot be decoded.
    const std::string replacement = "\xef\xbf\xbd";
    const Case cases[] = {
        {"char8_t", shown(u8'a'), "'a'"},
        {"char16_t", shown(u'\u00e9'), "'\xc3\xa9'"},
        {"char32_t beyond 16 bits", shown(U'\U0001F600'), "'\xf0\x9f\x98\x80'"},
        {"wchar_t line feed", shown(L'\n'), R"('\n')"},
        {"wchar_t control", shown(L'\x01'), R"('\u{1}')"},
        {"char16_t quote", shown(u'"'), R"('\"')"},
        {"char16_t unpaired surrogate", shown(static_cast<char16_t>(0xD800)),
         "'" + replacement + "'"},
        {"char32_t beyond Unicode", shown(static_cast<char32_t>(0x110000)),
         "'" + replacement + "'"},
        {"std::wstring", shown(std::wstring(L"tab\t\"q\"\\")), R"("tab\t\"q\"\\")"},
        {"std::u16string with a surrogate pair", shown(std::u16string(u"caf\u00e9 \U0001F600")),
         "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"std::u16string with unpaired surrogates",
         shown(std::u16string{u'a', char16_t{0xDC00}, u'b', char16_t{0xD800}}),
         "\"a" + replacement + "b" + replacement + "\""},
        {"std::u32string", shown(std::u32string{U'\u0080', U'\0', U'x'}), R"("\u{80}\0x")"},
        {"std::u8string", shown(std::u8string(u8"\u00fc\r")), "\"\xc3\xbc\\r\""},
        {"std::u8string with a bad byte", shown(std::u8string{u8'a', char8_t{0xFF}}),
         "\"a" + replacement + "\""},
        {"std::u16string_view", shown(std::u16string_view(u"view")), R"("view")"},
        {"empty std::u32string_view", shown(std::u32string_view()), R"("")"},
        {"const wchar_t pointer", shown(static_cast<const wchar_t*>(L"w")), R"("w")"},
        {"char8_t pointer", shown(static_cast<const char8_t*>(u8"8")), R"("8")"},
        {"null char32_t pointer", shown(static_cast<const char32_t*>(nullptr)), "nullptr"},
        {"null char16_t pointer", shown(static_cast<char16_t*>(nullptr)), "nullptr"},
        {"vector of wide texts", shown(std::vector<std::u32string>{U"a", U"b"}), R"(["a", "b"])"},
        {"vector of wide characters", shown(std::vector<wchar_t>{L'x'}), "['x']"},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(c.rendered, c.expected, "case: {}", c.what);
    }
}

TR_TEST(light_checks_format_wide_characters_and_texts_in_messages_as_utf8) {
    // Unlike the renderings above, message arguments go in without quotes or escapes: the last one
    // arrives as a real line feed. Width works on converted text too, so {:>3} puts two spaces
    // before "v".
    const std::optional<std::string> message = failure_message([] {
        TR_CHECK(false, "{}|{}|{}|{:>3}|{}|{}", u"caf\u00e9", U'\U0001F600', L"w",
                 std::u32string_view(U"v"), u8'c', std::u16string(u"\n"));
    });
    TR_CHECK_EQ(message, "caf\xc3\xa9|\xf0\x9f\x98\x80|w|  v|c|\n");
}

TR_TEST(light_checks_format_messages_with_width_precision_and_type) {
    const std::string text = "s";
    // Covers specifications that replace the default form: {:>5} pads 42 to "   42", {:.2f} rounds
    // 3.14159 to 3.14, {:x} turns 255 into ff, and {:?} quotes and escapes the text that {} would
    // insert as it is.
    const std::optional<std::string> message = failure_message([&] {
        TR_CHECK(false, "{:>5}|{:.2f}|{:x}|{:?}|{}|{:c}|{}|{}", 42, 3.14159, 255u, "a\n", text, 'z',
                 true, std::string_view("v"));
    });
    TR_CHECK_EQ(message, R"(   42|3.14|ff|"a\n"|s|z|true|v)");
}

TR_TEST(light_checks_with_a_bad_message_format_fail_and_say_so) {
    const std::optional<std::string> unclosed = failure_message([] { TR_FAIL("left {", 1); });
    TR_CHECK(unclosed.has_value());
    // rfind from position 0 can match only at the start, so this tests a prefix. The reason that
    // follows it is left open.
    TR_CHECK_EQ(unclosed->rfind("bad failure message format \"left {\": ", 0), 0u, "{}", *unclosed);
    const std::optional<std::string> missing =
        failure_message([] { TR_CHECK_EQ(1, 2, "{} and {}", 1); });
    TR_CHECK(missing.has_value());
    // Two placeholders get one argument. The bad format replaces only the custom message: the
    // comparison still reports its own failure with both values below it.
    TR_CHECK_MATCHES(*missing,
                     "^assertion `left == right` failed: bad failure message format \"\\{\\} and "
                     "\\{\\}\": .+\n  left: 1\n right: 2$");
}

}  // namespace
