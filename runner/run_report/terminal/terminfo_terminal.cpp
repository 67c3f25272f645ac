/*
 * Colours output by expanding a description's capabilities into control strings and writing them
 * to the owned sink. The constructor fixes the colour count, which set_foreground checks before it
 * expands "setaf"; reset_colours picks the first reset capability present. Both go through
 * control_string, which shares one set of static variables across calls and strips delay requests
 * from the result.
 */
#include "runner/run_report/terminal/terminfo_terminal.hpp"

#include <utility>

#include "testrun/io_error.hpp"

namespace testrun {

namespace {

// A non-zero result guarantees that "setaf" exists, which set_foreground relies on when it
// dereferences the capability without a null check.
std::uint32_t count_colours(const terminfo::Description& description) {
    if (description.string("setaf") == nullptr || description.string("setab") == nullptr) {
        return 0;
    }
    const auto colours = description.number("colors");
    // The sign is tested before the cast, since a negative number would turn into a huge unsigned
    // count.
    return colours && *colours > 0 ? static_cast<std::uint32_t>(*colours) : 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Where the delay request whose "$<" ends just before `position` ends; nothing when the bytes
// there are no delay request.
std::optional<std::size_t> delay_end(std::string_view text, std::size_t position) {
    // Counts digits on both sides of the point, so "$<.5>" is a delay but "$<.>" is not.
    std::size_t digits = 0;
    auto skip_digits = [&] {
        while (position < text.size() && is_digit(text[position])) {
            ++position;
            ++digits;
        }
    };
    skip_digits();
    if (position < text.size() && text[position] == '.') {
        ++position;
        skip_digits();
    }
    while (position < text.size() && (text[position] == '*' || text[position] == '/')) {
        ++position;
    }
    // The end-of-text test has to precede the index, for a text that stops before '>'.
    if (digits == 0 || position == text.size() || text[position] != '>') {
        return std::nullopt;
    }
    return position + 1;
}

}  // namespace

// In "a$<5>b" the scan meets "$<" at 1, delay_end returns 5, and the result is "ab". A "$<" that
// starts no delay is copied like other text, one character at a time.
std::string without_delays(std::string_view text) {
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text.substr(position, 2) == "$<") {
            if (const auto end = delay_end(text, position + 2)) {
                position = *end;
                continue;
            }
        }
        out += text[position++];
    }
    return out;
}

// The count is taken from the member because the parameter has already been moved from; this needs
// description_ declared before colour_count_.
TerminfoTerminal::TerminfoTerminal(terminfo::Description description, std::unique_ptr<ByteSink> out)
    : description_(std::move(description)),
      colour_count_(count_colours(description_)),
      out_(std::move(out)) {}

// With 8 colours, 12 becomes 4; with 16 it stays 12. With a count of 0 nothing is written and the
// result is false.
bool TerminfoTerminal::set_foreground(std::uint32_t colour) {
    if (colour >= colour_count_ && colour >= 8 && colour <= 15) {
        colour -= 8;
    }
    if (colour >= colour_count_) {
        return false;
    }
    const terminfo::Value argument = static_cast<std::int32_t>(colour);
    out_->write(control_string(*description_.string("setaf"), {&argument, 1}));
    return true;
}

bool TerminfoTerminal::reset_colours() {
    for (const char* capability : {"sgr0", "sgr", "op"}) {
        if (const std::string* value = description_.string(capability)) {
            out_->write(control_string(*value, {}));
            return true;
        }
    }
    return false;
}

std::string TerminfoTerminal::control_string(const std::string& capability,
                                             std::span<const terminfo::Value> arguments) {
    auto expanded = terminfo::expand(capability, arguments, statics_);
    if (!expanded) {
        // Thrown before the caller's write starts, so a failed expansion sends no partial control
        // string.
        throw IoError::with_message(IoErrorKind::InvalidData, std::move(expanded).error());
    }
    return without_delays(*expanded);
}

std::unique_ptr<TerminfoTerminal> open_terminfo_terminal(
    const terminfo::LookupEnvironment& environment, std::unique_ptr<ByteSink> out) {
    auto description = terminfo::load_description(environment);
    // The sink passed in is destroyed on this path, so a caller that falls back to other output
    // needs a new one.
    if (!description) {
        return nullptr;
    }
    return std::make_unique<TerminfoTerminal>(std::move(*description), std::move(out));
}

}  // namespace testrun
