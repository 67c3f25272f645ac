/*
 * Builds the help text by appending strings. render_help writes the usage line, a block for each
 * option that is not hidden, in table order, and then the fixed explanation. A block starts with
 * the option's names and hint, followed by the rows from wrap_description, with later rows
 * indented to the description column. Widths are counted in bytes.
 */
#include "runner/settings/help.hpp"

#include <algorithm>

namespace testrun {
namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

constexpr std::string_view kExplanation =
    R"(The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `TR_TEST(name)` - Registers the function body that follows as a test to be
        run. The function takes no arguments.
    `TR_BENCH(name, bencher)` - Registers the function body that follows as a
        benchmark to be run. The function takes one argument, the benchmark
        driver (`testrun::Bencher& bencher`).
    `testrun::should_panic()` - Given to TR_TEST after the name, as in
        `TR_TEST(name, testrun::should_panic())`: the test passes only if it
        fails (a failed check, TR_FAIL or an exception). With
        `testrun::should_panic("text")` the failure message must also contain
        the text.
    `testrun::ignore()` - Given to TR_TEST after the name: the test is skipped
        in normal runs; --ignored or --include-ignored runs it.
        `testrun::ignore("message")` adds the reason the report shows.
)";

// Returns a view into `text`. Text of whitespace alone gives an empty view, so wrap_description
// then returns no rows.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(kWhitespace, pos)) != std::string_view::npos) {
        // The last word may have no whitespace after it; min turns the resulting npos into the end
        // of the line.
        const auto end = std::min(line.find_first_of(kWhitespace, pos), line.size());
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

void pack_words(std::string_view line, std::size_t width, std::vector<std::string>& rows) {
    std::string row;
    for (std::string_view word : split_words(line)) {
        if (row.empty()) {
            // The added 1 is the joining space: at width 10, `alpha` and `beta` share a row (5 + 1
            // + 4) and `gamma` starts the next. The first word of a row is taken without a width
            // check, so a long word is never split.
            row = word;
        } else if (row.size() + 1 + word.size() <= width) {
            row += ' ';
            row += word;
        } else {
            rows.push_back(std::move(row));
            row = word;
        }
    }
    // The last row is still pending after the loop; a line without words leaves nothing to add.
    if (!row.empty()) {
        rows.push_back(std::move(row));
    }
}

// Hidden options count too, so a letter on one of them still indents the visible options.
bool any_letter(std::span<const OptionSpec> options) {
    return std::any_of(options.begin(), options.end(),
                       [](const OptionSpec& option) { return option.letter != '\0'; });
}

// "    -h, --help " and the like: the part of a block before its description.
std::string block_start(const OptionSpec& option, bool letters_shown) {
    std::string start = "    ";
    if (option.letter != '\0') {
        start += '-';
        start += option.letter;
        start += option.long_name.empty() ? " " : ", ";
    } else if (letters_shown) {
        // Four spaces take the place of `-h, `, so that long names line up with and without a
        // letter.
        start += "    ";
    }
    if (!option.long_name.empty()) {
        start += "--";
        start += option.long_name;
        start += ' ';
    }
    if (option.takes_value()) {
        start += option.hint;
    }
    return start;
}

std::string option_block(const OptionSpec& option, bool letters_shown) {
    const std::string continuation = "\n" + std::string(kHelpDescriptionColumn, ' ');
    std::string block = block_start(option, letters_shown);
    // Strictly less leaves at least one space before the description. The start `    -h, --help `
    // is 15 long and is padded to 24; a start of 24 or more sends the description to the next
    // line.
    if (block.size() < kHelpDescriptionColumn) {
        block.resize(kHelpDescriptionColumn, ' ');
    } else {
        block += continuation;
    }
    bool first = true;
    for (const std::string& row : wrap_description(option.description, kHelpRowWidth)) {
        if (!first) {
            block += continuation;
        }
        block += row;
        first = false;
    }
    return block;
}

}  // namespace

std::vector<std::string> wrap_description(std::string_view description, std::size_t width) {
    std::vector<std::string> rows;
    std::string_view rest = trim(description);
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        pack_words(rest.substr(0, end), width, rows);
        // The added 1 skips the line break. The last line has none, and min then keeps
        // remove_prefix from going past the end, which would be undefined behavior.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return rows;
}

std::string render_help(std::string_view program, std::span<const OptionSpec> options) {
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    // Decided once for all blocks, so that they share the same indentation.
    const bool letters_shown = any_letter(options);
    for (const OptionSpec& option : options) {
        if (!option.hidden) {
            text += option_block(option, letters_shown);
            text += '\n';
        }
    }
    text += "\n\n";
    text += kExplanation;
    return text;
}

std::string help_text(std::string_view program) {
    return render_help(program, option_table());
}

}  // namespace testrun
