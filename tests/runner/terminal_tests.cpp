// The two colour terminals: the terminal-description one (colour count, bright colours, reset,
// delays, expansion failures, the mintty fallback) and the console-attribute one with its
// colour mapping.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runner/platform/terminal.hpp"
#include "runner/run_report/terminal/console_terminal.hpp"
#include "runner/run_report/terminal/terminfo_terminal.hpp"
#include "testrun/io_error.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

namespace {

using report_doubles::io_error_of;
using report_doubles::StringSink;
using testrun::terminfo::Description;

// Checks what two colour terminals send out, using sinks and a console that just record. For the
// first, description() builds a terminal description in memory, terminal() puts a StringSink under
// it, and the tests read the resulting string after colour and reset requests. For the second,
// console_terminal() ties a fake console and a logging sink to one shared log, so the order of
// flushes and attribute changes can be compared. The strings and logs are held by reference and
// must outlive their terminal. The last test checks pipe names and needs no terminal.
constexpr const char* kSetaf = "\x1b[3%p1%dm";
// Both strings push parameter 1 and print it in decimal, so the bytes reveal which number was
// passed: colour 1 gives "\x1b[31m" through setaf, and a 9 passed on unchanged gives "\x1b[39m".
constexpr const char* kSetab = "\x1b[4%p1%dm";

// Taken by value so that the strings can be moved into the description. Passing nullopt for
// `colors` leaves the number out altogether, which is a different case from a count of 0.
Description description(std::vector<std::pair<const char*, std::string>> strings,
                        std::optional<std::int32_t> colors = 8) {
    Description d;
    d.names = {"test"};
    for (auto& [name, value] : strings) {
        d.strings.emplace(name, std::move(value));
    }
    if (colors) {
        d.numbers.emplace("colors", *colors);
    }
    return d;
}

// A terminal over `d` whose writes land in `written`.
testrun::TerminfoTerminal terminal(Description d, std::string& written) {
    // The sink refers to the caller's string, so whatever the terminal writes can be read there at
    // once.
    return testrun::TerminfoTerminal(std::move(d), std::make_unique<StringSink>(written));
}

// What set_foreground(colour) writes, "-" when it returns false.
std::string foreground(testrun::TerminfoTerminal& t, std::string& written, std::uint32_t colour) {
    // Clearing first means the result holds the bytes of this one request. A refused colour must
    // not have written anything, and "-" keeps a refusal apart from a request that wrote an empty
    // string.
    written.clear();
    const bool done = t.set_foreground(colour);
    TR_CHECK(done || written.empty(), "colour {} wrote {} and returned false", colour, written);
    return done ? written : "-";
}

}  // namespace

TR_TEST(terminal_colour_count_needs_both_setaf_and_setab) {
    struct Case {
        bool setaf, setab;
        std::optional<std::int32_t> colors;
        std::uint32_t count;
    };
    // The rows drop one ingredient at a time: without setaf, without setab or without the number
    // the count is 0. The 0x1000000 row shows that a large count is passed on without a cap.
    for (const Case& c : std::vector<Case>{{true, true, 8, 8},
                                           {true, true, 256, 256},
                                           {true, true, 0x1000000, 0x1000000},
                                           {true, false, 8, 0},
                                           {false, true, 8, 0},
                                           {true, true, std::nullopt, 0},
                                           {true, true, 0, 0}}) {
        std::vector<std::pair<const char*, std::string>> strings;
        if (c.setaf) {
            strings.emplace_back("setaf", kSetaf);
        }
        if (c.setab) {
            strings.emplace_back("setab", kSetab);
        }
        std::string written;
        // The string is not looked at here; the sink needs one to write to.
        TR_CHECK_EQ(terminal(description(strings, c.colors), written).colour_count(), c.count);
    }
}

TR_TEST(terminal_bright_colours_fall_back_to_normal_ones_below_the_count) {
    struct Case {
        std::int32_t colors;
        std::uint32_t colour;
        const char* expected;
    };
    // A colour below the count is used as it is. One from 8 to 15 that is not below it loses 8 and
    // is tried again: with 8 colours, 9 becomes 1 and gives "\x1b[31m"; with 2 colours, 11 becomes
    // 3, which is still too high, and is refused. Colour 16 with a count of 8 has no normal
    // counterpart.
    const std::vector<Case> cases = {
        {8, 1, "\x1b[31m"},   {8, 9, "\x1b[31m"}, {8, 15, "\x1b[37m"}, {8, 8, "\x1b[30m"},
        {8, 7, "\x1b[37m"},   {8, 16, "-"},       {8, 255, "-"},       {16, 9, "\x1b[39m"},
        {256, 9, "\x1b[39m"}, {2, 1, "\x1b[31m"}, {2, 3, "-"},         {2, 9, "\x1b[31m"},
        {2, 11, "-"},
    };
    for (const Case& c : cases) {
        std::string written;
        auto t = terminal(description({{"setaf", kSetaf}, {"setab", kSetab}}, c.colors), written);
        TR_CHECK_EQ(foreground(t, written, c.colour), std::string(c.expected), "colour {} of {}",
                    c.colour, c.colors);
    }
}

// With setab missing the colour count is 0, so even colour 1 is refused although setaf is there.
// Reset does not depend on the count and still works through op.
TR_TEST(terminal_without_setab_writes_no_colour) {
    std::string written;
    auto t = terminal(description({{"setaf", kSetaf}, {"op", "\x1b[39;49m"}}), written);
    for (const std::uint32_t colour : {1, 2, 3, 6, 9}) {
        TR_CHECK_EQ(foreground(t, written, colour), std::string("-"));
    }
    TR_CHECK(t.reset_colours());
    TR_CHECK_EQ(written, std::string("\x1b[39;49m"));
}

TR_TEST(terminal_reset_writes_the_first_of_sgr0_sgr_and_op) {
    struct Case {
        std::vector<std::pair<const char*, std::string>> strings;
        const char* expected;
    };
    // The sgr row is expanded, not copied: its first parameter counts as 0, so the conditional
    // leaves out ";7" and "\x1b[0m" remains. A description with just bold offers nothing to reset
    // with, and the request returns false.
    const std::vector<Case> cases = {
        {{{"sgr0", "\x1b[m"}, {"sgr", "\x1b[0%?%p1%t;7%;m"}, {"op", "\x1b[39m"}}, "\x1b[m"},
        {{{"sgr", "\x1b[0%?%p1%t;7%;m"}, {"op", "\x1b[39m"}}, "\x1b[0m"},
        {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
        {{{"sgr0", ""}, {"op", "\x1b[39m"}}, ""},
        {{{"bold", "\x1b[1m"}}, "-"},
    };
    for (const Case& c : cases) {
        std::string written = "-";
        auto t = terminal(description(c.strings), written);
        // Drops the initial marker, so that what is compared comes from the reset request alone.
        written.clear();
        const bool done = t.reset_colours();
        TR_CHECK_EQ(done ? written : std::string("-"), std::string(c.expected));
    }
}

TR_TEST(terminal_drops_delay_requests_from_what_it_writes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A delay is "$<", a number that may have a fraction, optional "*" and "/" marks, then ">".
    // Text that misses any part of this form stays as it is, such as "$<5" without its end or "$<5
    // >" with a space. In "$$<1>" the first "$" is ordinary text and the rest is the delay.
    for (const Case& c : std::vector<Case>{{"a$<5>b", "ab"},
                                           {"a$<5*/>b$<2/*>", "ab"},
                                           {"$<.5>a$<12.25*>", "a"},
                                           {"$<>", "$<>"},
                                           {"$<5", "$<5"},
                                           {"$<x>$$<", "$<x>$$<"},
                                           {"$<5 >", "$<5 >"},
                                           {"$$<1>", "$"}}) {
        TR_CHECK_EQ(testrun::without_delays(c.text), std::string(c.expected), "{}", c.text);
    }
    // The same removal has to happen on the way through a terminal, not just in the helper.
    std::string written;
    auto t = terminal(description({{"sgr0", "\x1b[m\x0f$<2>"}}), written);
    TR_CHECK(t.reset_colours());
    TR_CHECK_EQ(written, std::string("\x1b[m\x0f"));
}

TR_TEST(terminal_expansion_failure_is_an_invalid_data_error_with_the_expanders_message) {
    std::string written;
    // setab has to be present and valid: without it the colour count would be 0 and the request
    // would return false before setaf was expanded. Building the terminal does not fail; the
    // errors come with the requests.
    auto t = terminal(description({{"setaf", "\x1b[3%p1%zm"}, {"setab", kSetab}, {"sgr0", "%{1"}}),
                      written);
    const auto colour_error = io_error_of([&] { t.set_foreground(1); });
    TR_CHECK(colour_error.has_value());
    TR_CHECK_EQ(colour_error->kind(), testrun::IoErrorKind::InvalidData);
    TR_CHECK_EQ(colour_error->plain(), std::string("unknown code %z"));
    const auto reset_error = io_error_of([&] { t.reset_colours(); });
    TR_CHECK(reset_error.has_value());
    TR_CHECK_EQ(reset_error->plain(), std::string("an integer constant is unterminated"));
    // The setaf string has plain bytes ahead of its bad code, yet nothing arrives: the expansion
    // is complete before the first byte is written.
    TR_CHECK_EQ(written, std::string(""));
}

TR_TEST(terminal_keeps_static_variables_from_one_request_to_the_next) {
    std::string written;
    // The first request finds C at 0 and takes the "first" branch, then stores its colour, 2, in
    // C. The second finds a nonzero value and prints "again". Colour 0 would not show the
    // difference.
    auto t = terminal(description({{"setaf", "%?%gC%tagain%efirst%;%p1%PC"}, {"setab", kSetab}}),
                      written);
    TR_CHECK_EQ(foreground(t, written, 2), std::string("first"));
    TR_CHECK_EQ(foreground(t, written, 3), std::string("again"));
}

TR_TEST(terminal_under_mintty_writes_the_built_in_sequences) {
    testrun::terminfo::LookupEnvironment environment;
    // A name and a directory that lead to no description, so what the terminal writes can come
    // only from the mintty fallback.
    environment.term = "no-such-terminal-anywhere";
    environment.terminfo_dirs = "/nonexistent";
    environment.msyscon = "mintty.exe";
    std::string written;
    const auto t =
        testrun::open_terminfo_terminal(environment, std::make_unique<StringSink>(written));
    TR_CHECK_NE(t, nullptr);
    TR_CHECK_EQ(foreground(*t, written, 1), std::string("\x1b[31m"));
    // Colour 9 comes out as colour 1, as it does for a description of eight colours.
    TR_CHECK_EQ(foreground(*t, written, 9), std::string("\x1b[31m"));
    written.clear();
    TR_CHECK(t->reset_colours());
    TR_CHECK_EQ(written, std::string("\x1b[0m"));
    // The same lookup without the mintty hint finds nothing, and the result is a null pointer, not
    // an error.
    environment.msyscon.reset();
    TR_CHECK_EQ(testrun::open_terminfo_terminal(environment, std::make_unique<StringSink>(written)),
                nullptr);
}

namespace {

namespace console = testrun::console;

// Records the terminal's console calls and its sink's flushes, in order, in `log`.
class FakeConsole final : public console::Console {
  public:
    FakeConsole(std::optional<console::Attributes> attributes, std::vector<std::string>& log)
        : attributes_(attributes), log_(log) {}
    // Gives the starting value every time, whatever has been set since, so a reset to the right
    // value has to come from what the terminal knows of its defaults.
    std::optional<console::Attributes> read_attributes() override { return attributes_; }
    void set_attributes(console::Attributes attributes) override {
        // The width of 4 includes the "0x", so 2 is logged as "0x02".
        log_.push_back(fmt::format("set {:#04x}", attributes));
    }

  private:
    std::optional<console::Attributes> attributes_;
    std::vector<std::string>& log_;
};

class FlushLoggingSink final : public testrun::ByteSink {
  public:
    FlushLoggingSink(std::vector<std::string>& log, bool flush_fails)
        : log_(log), flush_fails_(flush_fails) {}
    void write(std::string_view bytes) override { log_.push_back(fmt::format("write {}", bytes)); }
    void flush() override {
        // Logged before the throw, so a flush that fails still shows in the order of events.
        log_.push_back("flush");
        if (flush_fails_) {
            throw testrun::IoError::from_kind(testrun::IoErrorKind::BrokenPipe);
        }
    }

  private:
    std::vector<std::string>& log_;
    bool flush_fails_;
};

// The console and the sink get the same log; with two logs their relative order would be lost.
console::ConsoleTerminal console_terminal(std::optional<console::Attributes> attributes,
                                          std::vector<std::string>& log, bool flush_fails = false) {
    return console::ConsoleTerminal(std::make_unique<FakeConsole>(attributes, log),
                                    std::make_unique<FlushLoggingSink>(log, flush_fails));
}

}  // namespace

TR_TEST(terminal_console_mapping_swaps_the_red_and_blue_bits) {
    // Console attributes keep blue in bit 0 and red in bit 2, while colour numbers have red as 1
    // and blue as 4. Green (2) and intensity (8) keep their places: bits 3, blue and green, give
    // colour 6, and bits 12, bright red, give 9.
    const std::vector<std::uint32_t> colours_of_bits = {0, 4,  2,  6,  1, 5,  3,  7,
                                                        8, 12, 10, 14, 9, 13, 11, 15};
    for (console::Attributes bits = 0; bits < 16; ++bits) {
        TR_CHECK_EQ(console::colour_of(bits), colours_of_bits[bits], "bits {}", bits);
    }
    // The report colours: red, green, yellow and cyan on black.
    for (const auto& [colour, attributes] :
         std::vector<std::pair<std::uint32_t, console::Attributes>>{
             {1, 4}, {2, 2}, {3, 6}, {6, 3}}) {
        TR_CHECK_EQ(console::attributes_of({colour, 0}), attributes);
    }
    // The background takes the upper four bits: foreground 9 becomes 0xc, background 12 becomes 9,
    // and together they make 0x9c.
    TR_CHECK_EQ(console::attributes_of({9, 12}), 0x9c);
    TR_CHECK_EQ(console::attributes_of({7, 1}), 0x47);
    TR_CHECK_EQ(console::attributes_of({17, 0}), 0x0c);  // only the low bits and "above 7" count
    // All 256 pairs must survive the trip to attributes and back, which shows that no two of them
    // share an attribute value.
    for (std::uint32_t fg = 0; fg < 16; ++fg) {
        for (std::uint32_t bg = 0; bg < 16; ++bg) {
            const auto back = console::colours_of(console::attributes_of({fg, bg}));
            TR_CHECK_EQ(back.foreground, fg, "{} on {}", fg, bg);
            TR_CHECK_EQ(back.background, bg, "{} on {}", fg, bg);
        }
    }
    // When the console's attributes cannot be read, the defaults are colour 7 on 0.
    const auto defaults = console::colours_of(std::nullopt);
    TR_CHECK_EQ(defaults.foreground, 7);
    TR_CHECK_EQ(defaults.background, 0);
}

TR_TEST(terminal_console_flushes_then_sets_the_attributes_and_resets_to_the_defaults) {
    std::vector<std::string> log;
    // Bright yellow (red and green bits, intensity) on blue, with bits above the colours.
    auto t = console_terminal(0x801e, log);
    TR_CHECK(t.set_foreground(1));
    TR_CHECK(t.reset_colours());
    TR_CHECK_EQ(log, (std::vector<std::string>{"flush", "set 0x14", "flush", "set 0x1e"}));

    log.clear();
    // This sink throws on flush, yet both requests return true and the attributes are still set: a
    // failed flush does not stop the colour change. The defaults 7 on 0 explain 0x02 and 0x07.
    auto unreadable = console_terminal(std::nullopt, log, true);
    TR_CHECK(unreadable.set_foreground(2));
    TR_CHECK(unreadable.reset_colours());
    TR_CHECK_EQ(log, (std::vector<std::string>{"flush", "set 0x02", "flush", "set 0x07"}));
}

// Which pipe names count as the terminal of an MSYS or Cygwin console for the auto colour choice.
TR_TEST(terminal_pipe_names_of_msys_and_cygwin_terminals) {
    struct Case {
        std::string_view name;
        bool terminal;
    };
    // The accepted names cover both prefixes, hex digits in either case, a pty number of two
    // digits and both directions. Most of the rejected ones differ from an accepted name in a
    // single part.
    const Case cases[] = {
        {"\\msys-1888ae32e00d56aa-pty0-to-master", true},
        {"\\cygwin-e022582115c10879-pty12-from-master", true},
        {"\\msys-ABCdef-pty3-to-master", true},
        {"msys-1888ae32e00d56aa-pty0-to-master", false},      // no leading backslash
        {"\\msys-1888ae32e00d56aa-pty0-to-master-x", false},  // more after the direction
        {"\\msys-1888ae32e00d56aa-pty0-both-master", false},
        {"\\msys--pty0-to-master", false},                 // no hex digits
        {"\\msys-12g4-pty0-to-master", false},             // not hex
        {"\\msys-1888ae32e00d56aa-pty-to-master", false},  // no pty number
        {"\\mingw-1888ae32e00d56aa-pty0-to-master", false},
        {"\\msys-1888ae32e00d56aa-pipe-0001", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The debug format quotes and escapes the name, so backslashes and an empty name stay
        // readable in a failure message.
        TR_CHECK_EQ(testrun::platform::is_terminal_pipe_name(c.name), c.terminal, "{:?}", c.name);
    }
}
