// The help text's layout rules, on a small table (the whole text for the runner's options is a
// golden file of tests/report_golden/).

#include <string>
#include <vector>

#include "runner/settings/help.hpp"
#include "testrun/bencher.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"
#include "testrun/testrun.hpp"

namespace {

std::vector<testrun::OptionSpec> layout_table() {
    using enum testrun::OptionId;
    using enum testrun::OptionKind;
    // Between one-letter neighbours, 60 characters make 62 with either neighbour and a space. The
    // expected text gives each of the three words its own row, which holds only while the layout's
    // width stays below 62.
    const std::string long_word(60, 'w');
    return {
        {Test, 0, "short", Flag, "", "One line"},
        {Help, 'h', "help", Flag, "", "  Trimmed at both ends  \n"},
        {List, 0, "thirteen-char", Flag, "", "Start of 24: moves down"},
        {Logfile, 0, "twelve-chars", Flag, "", "Start of 23: stays"},
        {TestThreads, 0, "threads", Value, "n_threads", "Moves down too"},
        {Unstable, 'Z', "", Value, "VALUE", "First\n\n            \n            Second line"},
        {Skip, 0, "long-word", Flag, "", "a " + long_word + " b"},
        {NoCaptureDeprecated, 0, "hidden", Flag, "", "Never shown", true},
    };
}

}  // namespace

TR_TEST(help_layout_pads_moves_down_wraps_and_hides) {
    const std::string rows = testrun::render_help("...", layout_table());
    const std::string pad(24, ' ');
    // Descriptions start after 24 characters. "--thirteen-char" ends at 23, and one space is too
    // small a gap, so its text moves down and the space stays at the row's end. "--twelve-chars"
    // ends at 22, leaves two spaces and keeps its text beside it.
    const std::string expected =
        "Usage: ... [OPTIONS] [FILTERS...]\n\nOptions:\n"
        "        --short         One line\n"
        "    -h, --help          Trimmed at both ends\n"
        "        --thirteen-char \n" +
        pad + "Start of 24: moves down\n" + "        --twelve-chars  Start of 23: stays\n" +
        "        --threads n_threads\n" + pad + "Moves down too\n" +
        "    -Z VALUE            First\n" + pad + "Second line\n" + "        --long-word     a\n" +
        pad + std::string(60, 'w') + "\n" + pad + "b\n" + "\n\n";
    // Only the start is compared, so text after the options is free to change. The blank lines
    // straight after "b" prove that the hidden option leaves no row.
    TR_CHECK(rows.starts_with(expected), "help text:\n{}", rows);
}

TR_TEST(help_rows_are_packed_greedily_up_to_the_width) {
    struct Case {
        const char* description;
        std::size_t width;
        std::vector<std::string> rows;
    };
    // The width is inclusive: "aaaa bbbbb" is 4 + 1 + 5 = 10 and fits, one more letter wraps.
    // "one" and "two" would fit together in 7, so their split comes from the line break.
    const std::vector<Case> cases = {
        {"", 10, {}},
        {" \n\t ", 10, {}},
        {"aaaa bbbbb", 10, {"aaaa bbbbb"}},
        {"aaaa bbbbbb", 10, {"aaaa", "bbbbbb"}},
        {"a\tb   c", 10, {"a b c"}},
        {"aa bb cc dd", 5, {"aa bb", "cc dd"}},
        {"longerthanten x", 10, {"longerthanten", "x"}},
        {"one\n\n  two\r\n", 10, {"one", "two"}},
    };
    for (const Case& c : cases) {
        const auto rows = testrun::wrap_description(c.description, c.width);
        TR_CHECK_EQ(rows, c.rows, "description {}", testrun::quoted_text(c.description));
    }
}
