// The ordering, containment, nearness and false checks, and equality with a null pointer constant:
// when each holds and the message each fails with (their non-fatal forms are in
// check_forms_tests.cpp).

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"

namespace {

// These tests are tables: a row holds a label, a callable that makes one check, and the exact
// message that check must fail with, or nothing where it must hold. The tests build their rows in
// place and hand them to expect_messages, which runs the callables in order and compares what
// testrun::failure_message gives back with the row's expectation. The rows run before that call
// returns, so lambdas may capture a test's locals by reference.
struct Case {
    const char* what;
    std::function<void()> check;
    std::optional<std::string> message;  // nothing: the check holds
};

void expect_messages(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Comparing optionals catches both kinds of surprise, a check that fails where it should
        // hold and one that holds where it should fail. The text is compared whole, so padding and
        // line breaks in the expected messages count too.
        TR_EXPECT_EQ(testrun::failure_message(c.check), c.message, "case: {}", c.what);
    }
}

TR_TEST(value_checks_ordering) {
    // An ordered comparison with NaN is false, even against itself. The last row would wrongly
    // hold if `<=` were worked out as "not greater".
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* const b = "b";
    // Integers of mixed signedness must compare by value: the built-in `-1 < 1u` turns -1 into the
    // largest unsigned value and is false. Bytes of texts must compare as unsigned: 0xc3 is 195
    // and sorts above 'z' (122), but would be negative as a signed char.
    expect_messages({
        {"less", [] { TR_CHECK_LT(1, 2); }, std::nullopt},
        {"less across signedness", [] { TR_CHECK_LT(-1, 1u); }, std::nullopt},
        {"greater across signedness", [] { TR_CHECK_GT(1ull, -1); }, std::nullopt},
        {"less, equal", [] { TR_CHECK_LT(2, 2); },
         "assertion `left < right` failed\n  left: 2\n right: 2"},
        {"less or equal with a message", [] { TR_CHECK_LE(3, 2, "row {}", 4); },
         "assertion `left <= right` failed: row 4\n  left: 3\n right: 2"},
        {"greater or equal, negative below unsigned", [] { TR_CHECK_GE(-1, 0u); },
         "assertion `left >= right` failed\n  left: -1\n right: 0"},
        {"greater, texts by what they hold", [&] { TR_CHECK_GT(b, std::string("a")); },
         std::nullopt},
        {"greater, bytes above ASCII", [] { TR_CHECK_GT("\xc3\xa9", "z"); }, std::nullopt},
        {"greater, a prefix", [] { TR_CHECK_GT(std::string_view("ab"), "abc"); },
         "assertion `left > right` failed\n  left: \"ab\"\n right: \"abc\""},
        {"wide texts", [] { TR_CHECK_LT(std::u16string(u"a"), u"b"); }, std::nullopt},
        {"NaN", [&] { TR_CHECK_LE(nan, nan); },
         "assertion `left <= right` failed\n  left: nan\n right: nan"},
    });
}

TR_TEST(value_checks_near) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinity minus infinity is NaN, so equal infinities are near only if equality counts by
    // itself, apart from the difference. As a tolerance, infinity still does not admit a NaN
    // difference.
    const double inf = std::numeric_limits<double>::infinity();
    // The bound is inclusive, and 1.5, 1.0 and 0.5 are exact in binary, so rounding cannot blur
    // that row. Relative tolerances scale with the larger magnitude: for -96 and -100 at 0.04 that
    // allows 4, just the difference, where the smaller one would allow only 3.84. At 0.03125 the
    // allowance is 3.125, and a difference of 4 fails.
    expect_messages({
        {"within", [] { TR_CHECK_NEAR(1.0, 1.05, 0.1); }, std::nullopt},
        {"at the tolerance", [] { TR_CHECK_NEAR(1.5, 1.0, 0.5); }, std::nullopt},
        {"beyond", [] { TR_CHECK_NEAR(1.0, 1.5, 0.25); },
         "assertion `|left - right| <= tolerance` failed\n       left: 1\n      right: 1.5\n"
         "  tolerance: 0.25\n difference: 0.5"},
        {"integers, with a message", [] { TR_CHECK_NEAR(10, 13, 2, "sensor {}", 2); },
         "assertion `|left - right| <= tolerance` failed: sensor 2\n       left: 10\n"
         "      right: 13\n  tolerance: 2\n difference: 3"},
        {"floats show their difference as float", [] { TR_CHECK_NEAR(0.1f, 0.2f, 0.0625); },
         "assertion `|left - right| <= tolerance` failed\n       left: 0.1\n      right: 0.2\n"
         "  tolerance: 0.0625\n difference: 0.1"},
        {"equal infinities", [&] { TR_CHECK_NEAR(inf, inf, 0.0); }, std::nullopt},
        {"NaN", [&] { TR_CHECK_NEAR(nan, nan, inf); },
         "assertion `|left - right| <= tolerance` failed\n       left: nan\n      right: nan\n"
         "  tolerance: inf\n difference: nan"},
        {"relative, within", [] { TR_CHECK_NEAR_RELATIVE(100.0, 101.0, 0.01); }, std::nullopt},
        {"relative, of the larger magnitude", [] { TR_CHECK_NEAR_RELATIVE(-96, -100, 0.04); },
         std::nullopt},
        {"relative, beyond", [] { TR_CHECK_NEAR_RELATIVE(96.0, 100.0, 0.03125); },
         "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed\n"
         "       left: 96\n      right: 100\n  tolerance: 0.03125\n    allowed: 3.125\n"
         " difference: 4"},
        {"relative, zero", [] { TR_CHECK_NEAR_RELATIVE(0.0, 0.0, 0.0); }, std::nullopt},
    });
}

TR_TEST(value_checks_contains) {
    // A null text contains nothing, not even the empty text, whereas an empty but non-null view
    // does contain it.
    const char* const none = nullptr;
    expect_messages({
        {"text", [] { TR_CHECK_CONTAINS(std::string("haystack"), "st"); }, std::nullopt},
        {"character", [] { TR_CHECK_CONTAINS("haystack", 'y'); }, std::nullopt},
        {"empty text", [] { TR_CHECK_CONTAINS(std::string_view(), ""); }, std::nullopt},
        {"plain text, not a pattern", [] { TR_CHECK_CONTAINS("abc", "a.c"); },
         "assertion `left contains right` failed\n  left: \"abc\"\n right: \"a.c\""},
        {"character missing, with a message",
         [] { TR_CHECK_CONTAINS(std::string_view("abc"), 'z', "in {}", "abc"); },
         "assertion `left contains right` failed: in abc\n  left: \"abc\"\n right: 'z'"},
        {"null text", [&] { TR_CHECK_CONTAINS(none, ""); },
         "assertion `left contains right` failed\n  left: nullptr\n right: \"\""},
        {"wide text", [] { TR_CHECK_CONTAINS(std::u16string(u"abc"), u"bc"); }, std::nullopt},
        // The bytes of U+0101 stand across the two units, never as one of them.
        {"wide text, whole units only",
         [] { TR_CHECK_CONTAINS(std::u16string(u"\u0100\u0001"), u'\u0101'); },
         "assertion `left contains right` failed\n  left: \"\u0100\\u{1}\"\n right: '\u0101'"},
        {"element by value",
         [] {
             // The parentheses around the vector are needed: the preprocessor does not treat
             // braces as grouping, so the commas between the elements would split it into several
             // macro arguments.
             TR_CHECK_CONTAINS((std::vector<int>{1, 2, 3}), 2u);
         },
         std::nullopt},
        {"element by what a text holds",
         [] {
             // The elements are pointers, yet "b" has to be found by its characters, since the
             // std::string holds its own copy at another address.
             TR_CHECK_CONTAINS((std::vector<const char*>{"a", "b"}), std::string("b"));
         },
         std::nullopt},
        {"element missing",
         [] {
             TR_CHECK_CONTAINS((std::vector<int>{1, 2, 3}), 4);
         },
         "assertion `left contains right` failed\n  left: [1, 2, 3]\n right: 4"},
    });
}

// Gives the null member pointer below a class to point into; no object of it is made.
struct Point {
    int x;
};

// Only its address is used, as a function pointer that is not null.
int twice(int n) {
    return 2 * n;
}

// A literal 0 or NULL on either side of an equality check against a pointer (raw, to a member or
// a function, smart) is a null pointer, and shows as one; against an integer it is the integer.
TR_TEST(value_checks_null_pointer_constants) {
    int value = 7;
    int* const none = nullptr;
    int* const some = &value;
    const char* const no_text = nullptr;
    const char* const text = "abc";
    // A null pointer to a data member need not be all zero bits: the Itanium C++ ABI stores it as
    // -1, because offset 0 is a real member. The check must therefore compare it with a true null
    // pointer.
    int Point::*const no_member = nullptr;
    int (*const no_function)(int) = nullptr;
    int (*const function)(int) = &twice;
    // The address differs from run to run, so the expected messages take its rendering from
    // testrun::diagnostic instead of spelling it out.
    const std::string some_address = testrun::diagnostic(some);
    // A literal 0 converts to a pointer only while it is a literal; once deduced as an int
    // parameter it no longer does. These rows pin that the checks keep the distinction, on either
    // side and in the fatal and the expect forms. The closing integer rows guard the opposite
    // mistake: `0` against `1u` must show as 0, not as nullptr.
    expect_messages({
        {"0 and a null pointer", [&] { TR_CHECK_EQ(0, none); }, std::nullopt},
        {"a null pointer and NULL", [&] { TR_EXPECT_EQ(none, NULL); }, std::nullopt},
        {"NULL and a null text", [&] { TR_CHECK_EQ(NULL, no_text); }, std::nullopt},
        {"a null text and 0", [&] { TR_EXPECT_EQ(no_text, 0); }, std::nullopt},
        {"0 and a pointer, unequal", [&] { TR_CHECK_NE(0, some); }, std::nullopt},
        {"a text and NULL, unequal", [&] { TR_EXPECT_NE(text, NULL); }, std::nullopt},
        {"0L and a null member pointer", [&] { TR_CHECK_EQ(0L, no_member); }, std::nullopt},
        {"a null function pointer and 0", [&] { TR_CHECK_EQ(no_function, 0); }, std::nullopt},
        {"0 and a function, unequal", [&] { TR_CHECK_NE(0, function); }, std::nullopt},
        {"0 and an empty unique_ptr", [] { TR_CHECK_EQ(0, std::unique_ptr<int>()); }, std::nullopt},
        {"a shared_ptr and NULL, unequal", [] { TR_EXPECT_NE(std::make_shared<int>(1), NULL); },
         std::nullopt},
        {"0 and nullptr", [] { TR_CHECK_EQ(0, nullptr); }, std::nullopt},
        {"0 and a pointer", [&] { TR_CHECK_EQ(0, some); },
         "assertion `left == right` failed\n  left: nullptr\n right: " + some_address},
        {"a pointer and NULL, with a message", [&] { TR_EXPECT_EQ(some, NULL, "row {}", 2); },
         "assertion `left == right` failed: row 2\n  left: " + some_address + "\n right: nullptr"},
        {"NULL and a null text, unequal", [&] { TR_CHECK_NE(NULL, no_text); },
         "assertion `left != right` failed\n  left: nullptr\n right: nullptr"},
        {"a text and 0", [&] { TR_EXPECT_EQ(text, 0); },
         "assertion `left == right` failed\n  left: \"abc\"\n right: nullptr"},
        {"0 and an integer", [] { TR_CHECK_EQ(0, 0u); }, std::nullopt},
        {"0 and a negative integer, unequal", [] { TR_CHECK_NE(0, -1); }, std::nullopt},
        {"0 and an unsigned integer, unequal", [] { TR_CHECK_EQ(0, 1u); },
         "assertion `left == right` failed\n  left: 0\n right: 1"},
    });
}

TR_TEST(value_checks_false) {
    // Without a message of its own the check quotes its expression as written, `1 + 1 == 2`, not
    // its value. A given message replaces that line entirely, unlike the comparison checks above,
    // which append theirs after a colon.
    expect_messages({
        {"false", [] { TR_CHECK_FALSE(1 > 2); }, std::nullopt},
        {"true", [] { TR_CHECK_FALSE(1 + 1 == 2); }, "assertion failed: !(1 + 1 == 2)"},
        {"true, with a message", [] { TR_CHECK_FALSE(true, "x is {}", 5); }, "x is 5"},
    });
}

}  // namespace
