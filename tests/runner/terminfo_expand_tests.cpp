// Parameterized strings: every %-code, its printf flags, conditionals, variables, and the
// messages of the strings that cannot be expanded.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "runner/run_report/terminal/terminfo_expand.hpp"
#include "testrun/testrun.hpp"

namespace {

using testrun::terminfo::StaticVariables;
using testrun::terminfo::Value;

// Feeds format strings to the expander and compares the text or the error message that comes back.
// The codes work on a stack: some push a value, operators replace their operands with a result,
// and printing codes pop what they print. Most tests hand a table of rows to check_cases(), which
// gives every row its own static variables, so rows cannot influence each other. The test of
// static variables passes its own set instead, and the refusals call expand() directly because
// expanded() is for formats that must succeed.
struct Case {
    const char* format;
    std::vector<Value> arguments;
    std::string expected;
};

std::string expanded(std::string_view format, const std::vector<Value>& arguments,
                     StaticVariables& statics) {
    // Unwraps the result, with the format in the message for the case that the expansion was
    // refused.
    return testrun::expect(testrun::terminfo::expand(format, arguments, statics),
                           fmt::format("{} expands", format));
}

std::string expanded(std::string_view format, const std::vector<Value>& arguments = {}) {
    // A new set for this one call, so static variables start out as 0.
    StaticVariables statics;
    return expanded(format, arguments, statics);
}

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        TR_CHECK_EQ(expanded(c.format, c.arguments), c.expected, "format {}", c.format);
    }
}

// The two ends of the range, for the rows where arithmetic leaves it.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

}  // namespace

TR_TEST(terminfo_expand_prints_numbers_and_texts_as_printf_does) {
    // Flags "-" and "+" need a colon in front, since "%-" and "%+" alone are arithmetic. "%c"
    // prints the low byte: 0x142 gives 0x42, "B". A value of 0 writes a real NUL byte, which is
    // why that expectation is built with a length.
    check_cases({
        {"\x1b[3%p1%dm", {1}, "\x1b[31m"},
        {"%p1%d", {-42}, "-42"},
        {"[%p1%5d]", {42}, "[   42]"},
        {"[%p1%:-5d]", {42}, "[42   ]"},
        {"[%p1%05d]", {-42}, "[-0042]"},
        {"[%p1%.3d]", {7}, "[007]"},
        {"[%p1%6.3d]", {7}, "[   007]"},
        {"[%p1%.0d]", {0}, "[]"},
        {"[%p1%:+d]", {7}, "[+7]"},
        {"[%p1% d]", {7}, "[ 7]"},
        {"%p1%o %p1%#o", {8}, "10 010"},
        {"%p1%x %p1%X %p1%#x", {255}, "ff FF 0xff"},
        {"%p1%x", {-1}, "ffffffff"},
        {"[%p1%s]", {std::string("text")}, "[text]"},
        {"[%p1%6s][%p1%:-6s]", {std::string("text")}, "[  text][text  ]"},
        {"[%p1%.2s]", {std::string("text")}, "[te]"},
        {"%p1%c%p2%c", {65, 0x142}, "AB"},
        {"[%p1%3c]", {'x'}, "[  x]"},
        {"%p1%c", {0}, std::string(1, '\0')},
        {"100%%", {}, "100%"},
    });
}

TR_TEST(terminfo_expand_pushes_parameters_constants_and_variables) {
    // A parameter that was not passed reads as 0. 4294967296 is 2 to the 32nd and wraps to 0. "%i"
    // adds one to the first two parameters, so 1, 2, 3 print as 2;3;3, and it leaves a text alone.
    // In the row with two variables, a is pushed last and therefore printed first.
    check_cases({
        {"%p9%d%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "91"},
        {"%p5%d", {1}, "0"},
        {"%{42}%d", {}, "42"},
        {"%{4294967296}%d", {}, "0"},
        {"%'A'%d", {}, "65"},
        {"%'%'%c", {}, "%"},
        {"%'\xff'%d", {}, "255"},
        {"%p1%Pa%p2%Pb%gb%ga%d%d", {1, 2}, "12"},
        {"%ga%d", {}, "0"},
        {"%p1%l%d", {std::string("four")}, "4"},
        {"%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3"},
        {"%i%p1%s", {std::string("x")}, "x"},
    });
}

TR_TEST(terminfo_expand_computes_as_32_bit_integers) {
    // The value pushed first is the left operand: 7 then 3 gives 4 for "%-". Division truncates
    // toward zero, so -7 by 2 is -3 with remainder -1. Overflow wraps: kMax plus 1 is kMin.
    // Dividing kMin by -1 is undefined for plain C++ integers, so it needs handling of its own to
    // give kMin and 0.
    check_cases({
        {"%p1%p2%+%d", {7, 3}, "10"},
        {"%p1%p2%-%d", {7, 3}, "4"},
        {"%p1%p2%*%d", {7, -3}, "-21"},
        {"%p1%p2%/%d", {-7, 2}, "-3"},
        {"%p1%p2%m%d", {-7, 2}, "-1"},
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", {12, 10}, "8 14 6"},
        {"%p1%~%d", {0}, "-1"},
        {"%p1%!%d%p2%!%d", {0, 5}, "10"},
        {"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d", {2, 1}, "010"},
        {"%p1%p2%A%d%p1%p2%O%d%p1%p1%A%d", {1, 0}, "011"},
        {"%p1%{1}%+%d", {kMax}, std::to_string(kMin)},
        {"%p1%{2}%*%d", {kMin}, "0"},
        {"%p1%p2%/%d %p1%p2%m%d", {kMin, -1}, std::to_string(kMin) + " 0"},
    });
}

TR_TEST(terminfo_expand_follows_conditionals) {
    // An else branch may hold a further test and "%t", with one "%;" closing the whole chain. For
    // 2 the first comparison fails, the second holds, and "two" is printed.
    const char* else_if = "%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;.";
    // Skipping the outer branch must count inner conditionals. With {0, 1}, stopping at the first
    // "%e" would land in the inner one and print "only one" where "[other]" is expected.
    const char* nested = "%?%p1%t[%?%p2%tboth%eonly one%;]%e[%?%p2%tother%enone%;]%;";
    check_cases({
        {"%?%p1%tyes%;.", {1}, "yes."},
        {"%?%p1%tyes%;.", {0}, "."},
        {"%?%p1%tyes%eno%;.", {0}, "no."},
        {else_if, {1}, "one."},
        {else_if, {2}, "two."},
        {else_if, {3}, "other."},
        {nested, {1, 1}, "[both]"},
        {nested, {1, 0}, "[only one]"},
        {nested, {0, 1}, "[other]"},
        {nested, {0, 0}, "[none]"},
        // A skipped branch may hold bytes that look like the codes that end it.
        {"%?%p1%t100%%;%eno%;", {1}, "100%;"},
        {"%?%p1%t100%%;%eno%;", {0}, "no"},
        {"%?%p1%t%'%'%c%e%'e'%c%;", {1}, "%"},
        {"%?%p1%t%'%'%c%e%'e'%c%;", {0}, "e"},
        {"%?%p1%tyes", {0}, ""},
    });
}

TR_TEST(terminfo_expand_keeps_static_variables_between_expansions_and_dynamic_ones_not) {
    // Upper-case names live in this set and last as long as it does; lower-case ones start again
    // at 0 with each call. After 7 is stored in both A and z, the next call prints "70".
    StaticVariables statics;
    TR_CHECK_EQ(expanded("%gA%d%gz%d", {}, statics), std::string("00"));
    TR_CHECK_EQ(expanded("%p1%PA%p1%Pz", {7}, statics), std::string(""));
    TR_CHECK_EQ(expanded("%gA%d%gz%d", {}, statics), std::string("70"));
    StaticVariables other;
    TR_CHECK_EQ(expanded("%gA%d", {}, other), std::string("0"));
}

TR_TEST(terminfo_expand_reads_what_installed_descriptions_get_wrong_as_their_library_does) {
    // In the first row "%!" turns the missing value into 1, which is pushed but not printed; the
    // "1" in the output is literal text. The expected literal is split because "\x1b1" would be
    // read as one longer hex escape.
    check_cases({
        // An empty stack gives 0 ("%!" where "%%!" was meant).
        {"\x1b%!1\x1b[m",
         {},
         "\x1b"
         "1\x1b[m"},
        {"%d%+%c", {}, std::string("0") + '\0'},
        // A lone '%' at the end writes nothing.
        {"\x1bG0\x1b%", {}, "\x1bG0\x1b"},
        // Division by zero gives 0.
        {"%p1%{0}%/%d %p1%{0}%m%d", {5}, "0 0"},
    });
}

TR_TEST(terminfo_expand_refuses_malformed_strings_with_a_message) {
    struct Refusal {
        const char* format;
        std::vector<Value> arguments;
        const char* message;
    };
    // Messages quote the offending code, with an unprintable byte shown as an escape. The size
    // limit covers width and precision alike: 1025 is already too much. Types are not converted: a
    // text does not pass for a number, nor a number for a text.
    const std::vector<Refusal> cases = {
        {"%z", {}, "unknown code %z"},
        {"%\x01", {}, "unknown code %\\x01"},
        {"%p0", {}, "%p0 names no parameter: they are numbered 1 to 9"},
        {"%p", {}, "%p needs a parameter number"},
        {"%P1", {}, "%P1 names no variable: they are a to z and A to Z"},
        {"%g", {}, "a variable needs a name"},
        {"%'ab'", {}, "a character constant holds more than one character"},
        {"%'a", {}, "a character constant is unterminated"},
        {"%{12", {}, "an integer constant is unterminated"},
        {"%{}", {}, "an integer constant is empty"},
        {"%{-1}", {}, "an integer constant holds -, not only digits"},
        {"%5", {}, "a conversion is incomplete"},
        {"%:-5q", {}, "a conversion ends in q, not one of d o x X s c"},
        {"%p1%1025d", {1}, "a field width or precision above 1024"},
        {"%p1%.99999d", {1}, "a field width or precision above 1024"},
        {"%p1%d", {std::string("text")}, "%d needs a number, not a text"},
        {"%p1%p2%+", {std::string("text"), 1}, "%+ needs a number, not a text"},
        {"%p1%s", {1}, "%s needs a text, not a number"},
        {"%p1%l", {1}, "%l needs a text, not a number"},
    };
    for (const Refusal& c : cases) {
        StaticVariables statics;
        const auto result = testrun::terminfo::expand(c.format, c.arguments, statics);
        // The result is dereferenced only if it holds a text, so the failure message can be put
        // together in either case.
        TR_CHECK(!result, "{} expanded to {}", c.format, result ? *result : "");
        TR_CHECK_EQ(result.error(), std::string(c.message), "format {}", c.format);
    }
}
