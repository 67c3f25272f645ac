// Prints what the terminal-description terminal writes, so that a script can compare it with
// the terminal database tools' own output.
//
//   terminal_probe colours   names on standard input, one a line; for each a line
//                            "{name}\t{count}\t{1}\t{2}\t{3}\t{6}\t{9}\t{reset}" where each field
//                            is the bytes written in hex ("" for none), "-" when the request
//                            returned false or "!{message}" when it failed; "{name}\tnone" when
//                            no terminal could be had
//   terminal_probe dump      names on standard input; every capability the description has, as
//                            "{name}\t{flag|number|string}\t{capname}\t{value}" (strings in hex)
//   terminal_probe expand    lines "{format in hex}\t{argument}..." (arguments decimal, or
//                            "s" and the text in hex); for each the expansion in hex or
//                            "!{message}"
//
// The lookup uses the process environment with TERM replaced by each name.

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/run_report/terminal/terminfo_terminal.hpp"
#include "runner/settings/env_variables.hpp"
#include "testrun/io_error.hpp"
#include "tests/runner/report_doubles.hpp"

namespace {

using namespace testrun;

std::string hex(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        text += fmt::format("{:02x}", static_cast<unsigned char>(c));
    }
    return text;
}

std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

template <class Request>
std::string outcome(std::string& written, Request request) {
    written.clear();
    try {
        return request() ? hex(written) : "-";
    } catch (const IoError& error) {
        return "!" + error.plain();
    }
}

// Runs `use` with the terminal for TERM=`name` and the string its writes land in; prints the
// "none" line when there is no such terminal.
template <class Use>
void with_terminal(const std::string& name, Use use) {
    auto environment = terminfo::LookupEnvironment::from(testrun::env_text);
    environment.term = name;
    std::string written;
    const auto terminal =
        open_terminfo_terminal(environment, std::make_unique<report_doubles::StringSink>(written));
    if (!terminal) {
        fmt::print("{}\tnone\n", name);
        return;
    }
    use(*terminal, written);
}

void print_colours(const std::string& name) {
    with_terminal(name, [&](TerminfoTerminal& terminal, std::string& written) {
        std::string line = fmt::format("{}\t{}", name, terminal.colour_count());
        for (const std::uint32_t colour : {1, 2, 3, 6, 9}) {
            line += "\t" + outcome(written, [&] { return terminal.set_foreground(colour); });
        }
        line += "\t" + outcome(written, [&] { return terminal.reset_colours(); });
        fmt::print("{}\n", line);
    });
}

void print_dump(const std::string& name) {
    with_terminal(name, [&](TerminfoTerminal& terminal, std::string&) {
        const auto& description = terminal.description();
        for (const auto& flag : description.flags) {
            fmt::print("{}\tflag\t{}\t1\n", name, flag);
        }
        for (const auto& [capname, value] : description.numbers) {
            fmt::print("{}\tnumber\t{}\t{}\n", name, capname, value);
        }
        for (const auto& [capname, value] : description.strings) {
            fmt::print("{}\tstring\t{}\t{}\n", name, capname, hex(value));
        }
    });
}

void print_expansion(const std::string& line) {
    std::istringstream fields(line);
    std::string format;
    std::getline(fields, format, '\t');
    std::vector<terminfo::Value> arguments;
    std::string argument;
    while (std::getline(fields, argument, '\t')) {
        if (!argument.empty() && argument.front() == 's') {
            arguments.emplace_back(unhex(argument.substr(1)));
        } else {
            arguments.emplace_back(static_cast<std::int32_t>(std::stol(argument)));
        }
    }
    terminfo::StaticVariables statics;
    auto expanded = terminfo::expand(unhex(format), arguments, statics);
    fmt::print("{}\n", expanded ? hex(*expanded) : "!" + expanded.error());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    void (*handle)(const std::string&) = mode == "colours"  ? print_colours
                                         : mode == "dump"   ? print_dump
                                         : mode == "expand" ? print_expansion
                                                            : nullptr;
    if (handle == nullptr) {
        std::cerr << "usage: terminal_probe colours|dump|expand < lines\n";
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        handle(line);
    }
    return 0;
}
