/*
 * Formats the console report for a person to read and sends it, piece by piece, to one
 * ReportOutput. The methods print through text() and word(), so the choice of colour is made in
 * one place. The helpers ahead of the class turn descriptors and tally entries into strings and
 * print nothing themselves. The printer remembers no progress between calls: the order of header,
 * name lines, sections and summary is up to the caller, who also finishes the lines that are left
 * open.
 */
#include "runner/run_report/console_report.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "runner/run_report/run_tally.hpp"
#include "runner/settings/timing.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// The test's mode as the name line shows it; empty for a plain test.
std::string_view mode_word(const TestDescriptor& desc) {
    // The first match wins, so the order matters: an ignored test shows no mode even when it is
    // also marked should_panic or no_run, and compile_fail hides no_run.
    if (desc.ignore) {
        return {};
    }
    if (desc.should_panic.mode != ShouldPanicMode::No) {
        return "should panic";
    }
    if (desc.compile_fail) {
        return "compile fail";
    }
    if (desc.no_run) {
        return "compile";
    }
    return {};
}

// Blocks follow the order of the entries, unlike the names, which are sorted. The result is empty
// when no entry has output, which results_section() uses to leave the part out.
std::string output_block(const std::vector<RunTally::Entry>& entries) {
    std::string block;
    for (const auto& [desc, output] : entries) {
        if (output.empty()) {
            continue;
        }
        block += fmt::format("---- {} stdout ----\n", desc.name.text);
        // Captured output can hold any bytes, so it is made valid UTF-8 before it is printed.
        block += utf8_lossy(output);
        block += '\n';
    }
    return block;
}

// Works on copies, so the tally keeps its own order. Byte order puts "Zeta" before "alpha".
std::vector<std::string> sorted_names(const std::vector<RunTally::Entry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) {
        names.push_back(entry.first.name.text);
    }
    std::sort(names.begin(), names.end());  // char_traits<char> orders by unsigned byte
    return names;
}

}  // namespace

ConsolePrinter::ConsolePrinter(ReportOutput output, ConsoleStyle style)
    : output_(std::move(output)), style_(style) {}

void ConsolePrinter::text(std::string_view text) {
    output_.write(text);
}

void ConsolePrinter::word(std::string_view word, Colour colour) {
    if (style_.colour) {
        output_.write_coloured(word, colour);
    } else {
        output_.write(word);
    }
}

void ConsolePrinter::run_header(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) {
    // The presence of the seed is tested, not its value, so a seed of 0 is still shown.
    const std::string seed =
        shuffle_seed ? fmt::format(" (shuffle seed: {})", *shuffle_seed) : std::string();
    text(fmt::format("\nrunning {} {}{}\n", count, count == 1 ? "test" : "tests", seed));
}

// Put together in a buffer on the stack, piece by piece: a line per test, and most names fit.
void ConsolePrinter::name_line(const TestDescriptor& desc) {
    fmt::memory_buffer line;
    const auto add = [&line](std::string_view piece) {
        line.append(piece.data(), piece.data() + piece.size());
    };
    const std::string& name = desc.name.text;
    add("test ");
    add(name);
    if (desc.name.alignment == NameAlignment::PadRight) {
        // The width is counted in bytes: with a width of 8, a name of 5 bytes gets 3 spaces, and
        // one of 8 or more gets none.
        for (std::size_t column = name.size(); column < style_.name_width; ++column) {
            line.push_back(' ');
        }
    }
    if (const std::string_view mode = mode_word(desc); !mode.empty()) {
        add(" - ");
        add(mode);
    }
    // No line break here: whatever is printed next, such as the result word, continues the line.
    add(" ... ");
    text(std::string_view(line.data(), line.size()));
}

void ConsolePrinter::long_running_notice(const TestDescriptor& desc) {
    text(fmt::format("test {} has been running for over 60 seconds\n", desc.name.text));
}

// Goes out as two writes, since just the first word is coloured; in_one_write() joins them where
// other output could come between.
void ConsolePrinter::bench_result(const BenchSamples& samples) {
    word("bench", Colour::Cyan);
    text(": " + bench_summary(samples));
}

void ConsolePrinter::results_section(std::string_view title,
                                     const std::vector<RunTally::Entry>& entries) {
    const std::string heading = fmt::format("\n{}:\n", title);
    // The heading is printed twice, once over the captured output and once over the names. With no
    // output to show, the two follow each other directly.
    text(heading);
    const std::string block = output_block(entries);
    if (!block.empty()) {
        text("\n");
        text(block);
    }
    text(heading);
    for (const auto& name : sorted_names(entries)) {
        text(fmt::format("    {}\n", name));
    }
}

void ConsolePrinter::summary(const RunTally& tally) {
    // What cut the run short is told before the result line, on a line of its own.
    if (tally.run_ending) {
        text("\nthe run ended early: " + *tally.run_ending + "\n");
    }
    text("\ntest result: ");
    if (tally.succeeded()) {
        word("ok", Colour::Green);
    } else {
        word("FAILED", Colour::Red);
    }
    text(fmt::format(". {} passed; {} failed; {} ignored; {} measured; {} filtered out",
                     tally.passed, tally.failed, tally.ignored, tally.measured,
                     tally.filtered_out));
    // Without a measured time the clause is left out, and the line ends after the filtered count.
    if (tally.elapsed) {
        text("; finished in " + format_elapsed(*tally.elapsed));
    }
    text("\n\n");
}

void ConsolePrinter::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
    text(fmt::format("{}: {}\n", desc.name.text, kind_word));
}

}  // namespace testrun
