// Comparison checks on texts: character pointers, arrays and strings of every character type
// compare by the text they hold, as their reports show them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"

namespace {

// Whether each comparison form held: the fatal and non-fatal ==, the fatal and non-fatal !=.
struct Verdicts {
    // The four results are kept apart so that a case shows which form went wrong, should the fatal
    // and non-fatal macros or == and != ever disagree.
    bool check_eq;
    bool expect_eq;
    bool check_ne;
    bool expect_ne;
};

// The failures are collected and do not count against the running test, so a comparison that is
// meant to fail can be tried here. An empty list means that the comparison held.
bool held(const std::function<void()>& check) {
    return testrun::failures_of(check).messages.empty();
}

// The operands are taken by reference so that arrays reach the macros as arrays, with their size.
// By value they would decay to pointers, and the array cases would test the same thing as the
// pointer cases.
template <class L, class R>
Verdicts verdicts(const L& left, const R& right) {
    // Each form runs in a call of its own, so a fatal failure in one does not keep the others from
    // running.
    return {held([&] { TR_CHECK_EQ(left, right); }), held([&] { TR_EXPECT_EQ(left, right); }),
            held([&] { TR_CHECK_NE(left, right); }), held([&] { TR_EXPECT_NE(left, right); })};
}

TR_TEST(text_checks_compare_what_the_texts_hold) {
    struct Case {
        const char* what;
        Verdicts verdicts;
        // One flag settles all four verdicts: both == forms must match it and both != forms must
        // be its opposite.
        bool equal;
    };
    // The two "abc" arrays have different addresses, so a comparison of pointers would call them
    // unequal, and only a comparison of texts gives the expected result.
    char abc[] = "abc";
    char abc_again[] = "abc";
    char abd[] = "abd";
    char* const buffer = abc;
    const char* const text = abc_again;
    const char* const no_text = nullptr;
    char* const no_chars = nullptr;
    // The array is longer than its text: five zero bytes follow the letters, and the text ends at
    // the first of them.
    char padded[8] = "abc";
    // Exactly three characters with no NUL, so only the array's size can end the text. Reading on
    // to a NUL would run past the array.
    const char unterminated[3] = {'a', 'b', 'c'};
    wchar_t wide[] = L"wide";
    const char16_t* const no_utf16 = nullptr;
    const unsigned char bytes[] = {1, 2, 0};
    const unsigned char same_bytes[] = {1, 2, 0};
    // A null pointer equals another null pointer but no text, not even an empty one. The char16_t
    // units 0x0100 and 0x0200 share a zero low byte, so a comparison by bytes that stopped at zero
    // would wrongly call them equal. Single characters compare by value, so U'a' equals 97.
    const Case cases[] = {
        {"char pointers to two buffers", verdicts(buffer, static_cast<char*>(abc_again)), true},
        {"const char pointers to two buffers", verdicts(text, static_cast<const char*>(abc)), true},
        {"char pointer and a literal", verdicts(buffer, "abc"), true},
        {"array and a literal", verdicts(abc, "abc"), true},
        {"two arrays", verdicts(abc, abd), false},
        {"different texts", verdicts(buffer, static_cast<char*>(abd)), false},
        {"a prefix", verdicts(text, "ab"), false},
        {"char pointer and std::string", verdicts(text, std::string("abc")), true},
        {"std::string_view and char pointer", verdicts(std::string_view("abd"), buffer), false},
        {"array holding a shorter text", verdicts(padded, "abc"), true},
        {"array without a NUL", verdicts(unterminated, "abc"), true},
        {"two null pointers", verdicts(no_chars, no_text), true},
        {"null pointer and nullptr", verdicts(no_text, nullptr), true},
        {"null pointer and a text", verdicts(no_text, "abc"), false},
        {"null pointer and an empty text", verdicts(no_chars, ""), false},
        {"null pointer and an empty std::string", verdicts(no_text, std::string()), false},
        {"null pointer and an empty view", verdicts(no_text, std::string_view()), false},
        {"empty view and an empty literal", verdicts(std::string_view(), ""), true},
        {"wchar_t buffer and a literal", verdicts(static_cast<wchar_t*>(wide), L"wide"), true},
        {"wchar_t pointer and std::wstring",
         verdicts(static_cast<const wchar_t*>(wide), std::wstring(L"wider")), false},
        {"char16_t pointer and std::u16string_view",
         verdicts(static_cast<const char16_t*>(u"\u0100"), std::u16string_view(u"\u0100")), true},
        {"char16_t texts differing in a unit's high byte",
         verdicts(static_cast<const char16_t*>(u"\u0100"), u"\u0200"), false},
        {"char32_t pointer and std::u32string",
         verdicts(static_cast<const char32_t*>(U"\U0001F600"), std::u32string(U"\U0001F600")),
         true},
        {"char8_t pointer and std::u8string",
         verdicts(static_cast<const char8_t*>(u8"\u00e9"), std::u8string(u8"e")), false},
        {"null char16_t pointers", verdicts(no_utf16, static_cast<char16_t*>(nullptr)), true},
        {"null char16_t pointer and an empty text", verdicts(no_utf16, u""), false},
        {"a wide character and a number", verdicts(U'a', 97), true},
        {"wide characters of two types", verdicts(u'\u00e9', L'\u00e8'), false},
        // Bytes are no text: their pointers compare as addresses.
        {"byte pointers to two buffers holding the same",
         verdicts(static_cast<const unsigned char*>(bytes),
                  static_cast<const unsigned char*>(same_bytes)),
         false},
        {"one byte pointer", verdicts(static_cast<const unsigned char*>(bytes), +bytes), true},
    };
    // The non-fatal form lets the remaining cases run after a mismatch, and the case text says
    // which one it was.
    for (const Case& c : cases) {
        TR_EXPECT_EQ(c.verdicts.check_eq, c.equal, "case: {}", c.what);
        TR_EXPECT_EQ(c.verdicts.expect_eq, c.equal, "case: {}", c.what);
        TR_EXPECT_EQ(c.verdicts.check_ne, !c.equal, "case: {}", c.what);
        TR_EXPECT_EQ(c.verdicts.expect_ne, !c.equal, "case: {}", c.what);
    }
}

TR_TEST(text_checks_report_the_texts_they_compared) {
    struct Case {
        const char* what;
        // Holds nothing if the check did not fail. That differs from any expected text, so a check
        // that wrongly holds is reported too.
        std::optional<std::string> message;
        std::string expected;
    };
    char abc[] = "abc";
    char* const buffer = abc;
    const char* const no_text = nullptr;
    const wchar_t* const no_wide = nullptr;
    // Each check here is one that must fail. Texts appear in double quotes with their escapes
    // spelled out, characters in single quotes, and a null pointer as a bare nullptr, so it cannot
    // be mistaken for a text. Wide texts are converted to UTF-8: U+00E9 becomes the bytes c3 a9.
    const Case cases[] = {
        {"equal texts in two buffers",
         testrun::failure_message([&] { TR_CHECK_NE(buffer, "abc"); }),
         "assertion `left != right` failed\n  left: \"abc\"\n right: \"abc\""},
        {"a null pointer", testrun::failure_message([&] { TR_CHECK_EQ(no_text, buffer); }),
         "assertion `left == right` failed\n  left: nullptr\n right: \"abc\""},
        {"a text with escapes", testrun::failure_message([&] { TR_CHECK_EQ(buffer, "a\tb\x01"); }),
         "assertion `left == right` failed\n  left: \"abc\"\n right: \"a\\tb\\u{1}\""},
        {"wide texts with a message", testrun::failure_message([&] {
             // The character in the message arguments must come out as UTF-8 as well, and the
             // message goes after "failed:" on the first line.
             TR_CHECK_EQ(std::u16string(u"caf\u00e9"), u"cafe", "row {}", U'\u00e9');
         }),
         "assertion `left == right` failed: row \xc3\xa9\n  left: \"caf\xc3\xa9\"\n right: "
         "\"cafe\""},
        {"a null wide pointer", testrun::failure_message([&] { TR_CHECK_EQ(no_wide, L"\n"); }),
         "assertion `left == right` failed\n  left: nullptr\n right: \"\\n\""},
        {"wide characters", testrun::failure_message([] { TR_CHECK_EQ(u'a', U'\U0001F600'); }),
         "assertion `left == right` failed\n  left: 'a'\n right: '\xf0\x9f\x98\x80'"},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(c.message, c.expected, "case: {}", c.what);
    }
}

}  // namespace
