// Renderings of values that have no formatter of their own.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/shapes.hpp"

namespace shapes {

// Values of many kinds go through testrun::diagnostic and the text is compared with what a failed
// check should print. The small types here each lead to a different rendering: a type name with a
// number, operator<<, an fmt formatter, or the raw bytes. The later tests let checks fail inside
// testrun::failure_message, which hands back the message as text, so both the rendering and its
// place in the message are covered.
enum Plain : unsigned char { kZero, kOne };
enum class Named { Left, Right };

// Lives in the namespace of Named so that argument-dependent lookup finds it. With it the enum
// shows as this text and not as a type name with a number.
std::ostream& operator<<(std::ostream& out, Named named) {
    return out << (named == Named::Left ? "Named::Left" : "Named::Right");
}

std::ostream& operator<<(std::ostream& out, const Streamed& s) {
    return out << "Streamed#" << s.id;
}

struct Empty {};

// Shown by its fmt formatter, in values and in messages.
struct Formatted {
    int id;
    // TR_CHECK_NE needs the comparison; C++20 derives != from it.
    bool operator==(const Formatted&) const = default;
};

// Larger than the 32 bytes a dump shows, so its rendering must end in "...".
struct Wide {
    unsigned char bytes[40];
};

}  // namespace shapes

// Parsing is inherited from the int formatter, so a width applies to the number alone: {:>3} with
// id 1 gives "Formatted#", two spaces and "1". The context is advanced past the prefix before the
// int formatter writes.
template <>
struct fmt::formatter<shapes::Formatted> : fmt::formatter<int> {
    auto format(const shapes::Formatted& f, fmt::format_context& ctx) const {
        ctx.advance_to(fmt::format_to(ctx.out(), "Formatted#"));
        return fmt::formatter<int>::format(f.id, ctx);
    }
};

namespace shapes {

// The context pointer is passed to body untouched, so body must cast it back to the type the
// caller passed.
std::optional<std::string> failure_message(void (*body)(const void*), const void* context) {
    return testrun::failure_message([&] { body(context); });
}

}  // namespace shapes

namespace {

using shapes::Method;

TR_TEST(diagnostic_values_without_a_formatter_still_show) {
    struct Case {
        const char* what;
        std::string rendered;
        std::string expected;
    };
    int number = 5;
    const std::unique_ptr<int> owned;
    shapes::Wide wide{};
    wide.bytes[0] = 0xab;
    std::string wide_shown = "shapes::Wide (40 bytes: ab";
    // The first byte is already in the text, so 31 more make the 32 shown; the braces on wide make
    // them zero.
    for (int i = 1; i < 32; ++i) {
        wide_shown += " 00";
    }
    const int raw[] = {4, 5};
    // Texts and characters inside containers are quoted and escaped, and wide ones are turned into
    // UTF-8: U+00E9 becomes C3 A9. kOne shows as 1 although its underlying type is a character
    // type. The bytes expected for Point are those of two four-byte integers with the low byte
    // first.
    const Case cases[] = {
        {"scoped enum", testrun::diagnostic(Method::Post), "shapes::Method(7)"},
        {"unscoped enum", testrun::diagnostic(shapes::kOne), "shapes::Plain(1)"},
        {"enum with operator<<", testrun::diagnostic(shapes::Named::Right), "Named::Right"},
        {"vector of texts", testrun::diagnostic(std::vector<std::string>{"a", "b\n"}),
         R"(["a", "b\n"])"},
        {"empty vector", testrun::diagnostic(std::vector<int>{}), "[]"},
        {"array", testrun::diagnostic(std::array<int, 3>{1, 2, 3}), "[1, 2, 3]"},
        {"built-in array", testrun::diagnostic(raw), "[4, 5]"},
        {"map", testrun::diagnostic(std::map<std::string, int>{{"a", 1}, {"b", 2}}),
         R"({"a": 1, "b": 2})"},
        {"set", testrun::diagnostic(std::set<char>{'x', 'y'}), "{'x', 'y'}"},
        {"pair", testrun::diagnostic(std::pair{1, std::string("one")}), R"((1, "one"))"},
        {"tuple", testrun::diagnostic(std::tuple{true, 'c', Method::Get}),
         "(true, 'c', shapes::Method(0))"},
        {"nested",
         testrun::diagnostic(
             std::vector<std::optional<std::pair<int, int>>>{std::pair{1, 2}, std::nullopt}),
         "[Some((1, 2)), None]"},
        {"operator<<", testrun::diagnostic(shapes::Streamed{42}), "Streamed#42"},
        {"null smart pointer", testrun::diagnostic(owned), "nullptr"},
        {"nullptr", testrun::diagnostic(nullptr), "nullptr"},
        {"wide text", testrun::diagnostic(std::wstring(L"\u00e9\n")), "\"\xc3\xa9\\n\""},
        {"UTF-16 character", testrun::diagnostic(u'\u00e9'), "'\xc3\xa9'"},
        {"null UTF-32 text", testrun::diagnostic(static_cast<const char32_t*>(nullptr)), "nullptr"},
        {"anything else", testrun::diagnostic(shapes::Point{1, 2}),
         "shapes::Point (8 bytes: 01 00 00 00 02 00 00 00)"},
        {"empty type", testrun::diagnostic(shapes::Empty{}), "shapes::Empty (empty)"},
        {"large type", testrun::diagnostic(wide), wide_shown + " ...)"},
    };
    for (const Case& c : cases) {
        TR_EXPECT_EQ(c.rendered, c.expected, "case: {}", c.what);
    }
    // The address changes from run to run, so only its form is checked.
    TR_EXPECT_MATCHES(testrun::diagnostic(&number), "^0x[0-9a-f]+$");
}

TR_TEST(diagnostic_comparison_of_unformattable_values_names_both_sides) {
    const std::optional<std::string> enums =
        testrun::failure_message([] { TR_CHECK_EQ(Method::Get, Method::Post); });
    TR_CHECK_EQ(enums,
                "assertion `left == right` failed\n  left: shapes::Method(0)\n right: "
                "shapes::Method(7)");
    const shapes::Point point{1, 2};
    // Comparing a point with itself makes the check fail on purpose, which yields the message to
    // examine.
    const std::optional<std::string> points =
        testrun::failure_message([&] { TR_CHECK_NE(point, point); });
    TR_CHECK_EQ(points,
                "assertion `left != right` failed\n  left: shapes::Point (8 bytes: 01 00 00 00 02 "
                "00 00 00)\n right: shapes::Point (8 bytes: 01 00 00 00 02 00 00 00)");
}

TR_TEST(diagnostic_fmt_formatters_show_values_and_format_messages) {
    const shapes::Formatted one{1};
    // The arguments after the two values form the message, which goes behind "failed:", while the
    // values below it are shown without the width.
    const std::optional<std::string> values =
        testrun::failure_message([&] { TR_CHECK_NE(one, one, "{:>3} of {}", one, 2); });
    TR_CHECK_EQ(values,
                "assertion `left != right` failed: Formatted#  1 of 2\n  left: Formatted#1\n "
                "right: Formatted#1");
    // Two placeholders but one argument: the failure still comes through, with the format quoted
    // in its message.
    const std::optional<std::string> bad =
        testrun::failure_message([&] { TR_FAIL("{} and {}", one); });
    TR_CHECK(bad.has_value());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the reason after it open.
    TR_CHECK_EQ(bad->rfind("bad failure message format \"{} and {}\": ", 0), 0u, "{}", *bad);
}

}  // namespace
