// Fuzzes the command-line parser. The first byte picks one of two fixed environments; the rest
// is split at NUL bytes into the argument list, the program path first. Every input must end in
// settings, the help text or one refusal message, and the deprecation warning must come exactly
// with an accepted --logfile.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/settings/command_line.hpp"

namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// Every variable set to a valid value, so that -Z unstable-options is accepted and nothing fails
// through the failure report.
const Environment kFullEnvironment = {
    {"TESTRUN_UNSTABLE", ""},
    {"TESTRUN_NOCAPTURE", "1"},
    {"TESTRUN_SHUFFLE", "1"},
    {"TESTRUN_SHUFFLE_SEED", "42"},
    {"TESTRUN_TIME_UNIT", "10,20"},
    {"TESTRUN_TIME_INTEGRATION", "+100,100"},
    {"TESTRUN_TIME_DOC", "0,18446744073709551615"},
};
// With no entries, each lookup reports its variable as unset, so the parser has only the arguments
// to go by.
const Environment kEmptyEnvironment;

// Matched as prefixes, so the quoted argument or error detail that follows may vary. A refusal
// with a new opening in the parser needs an entry here, or the fuzzer aborts on it.
constexpr std::string_view kRefusalStarts[] = {
    "Unrecognized option: '",
    "Argument to option '",
    "Option '",
    "the option `Z` is only accepted on the ",
    "Unrecognized option to `Z`",
    "The \"",
    "argument for --shuffle-seed must be a number (error: ",
    "the options --include-ignored and --ignored are mutually exclusive",
    "argument for --test-threads must",
    "argument for --color must be auto, always, or never (was ",
    "argument for --format must be pretty, terse, json or junit (was ",
};

// The abort is what makes libFuzzer keep the input as a crash.
[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "command line fuzzer: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) {
        violated(what);
    }
}

// Empty input gives no arguments at all, not one empty argument. Otherwise n NUL bytes give n + 1
// arguments, empty ones kept: "a\0\0b" becomes "a", "", "b", and a lone NUL becomes two empty
// arguments.
std::vector<std::string> split_arguments(std::string_view bytes) {
    std::vector<std::string> args;
    if (bytes.empty()) {
        return args;
    }
    std::size_t start = 0;
    while (true) {
        const auto nul = bytes.find('\0', start);
        // Without a further NUL, `nul` is npos and the count is huge; substr cuts it to the rest
        // of the text. After a trailing NUL, `start` equals the size, which substr still accepts
        // and returns as empty.
        args.emplace_back(bytes.substr(start, nul - start));
        if (nul == std::string_view::npos) {
            return args;
        }
        start = nul + 1;
    }
}

std::size_t line_breaks(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void check_settings(const testrun::RunSettings& settings, const std::string& warnings) {
    require(!settings.test_threads || *settings.test_threads > 0, "a thread count of 0");
    // Warnings are compared as one joined text, so a warning given twice fails as surely as a
    // missing one.
    const std::string expected =
        settings.logfile ? "warning: `--logfile` is deprecated" : std::string();
    require(warnings == expected, "the deprecation warning does not match --logfile");
}

// Needs at least one argument, because the expected usage line quotes the program path.
void check_help(const testrun::HelpRequested& help, const std::vector<std::string>& args) {
    const std::string usage = "Usage: " + args.front() + " [OPTIONS] [FILTERS...]\n";
    require(help.text.starts_with(usage), "help without the usage line");
    require(help.text.ends_with("\n"), "help without a final line break");
}

void check_refusal(const testrun::CommandLineError& error, const std::vector<std::string>& args) {
    const std::string_view message = error.message;
    require(std::any_of(std::begin(kRefusalStarts), std::end(kRefusalStarts),
                        [&](std::string_view start) { return message.starts_with(start); }),
            "a refusal of unknown form");
    // A refusal is one line unless it quotes an argument that holds line breaks.
    std::size_t breaks_in_args = 0;
    // Breaks are summed over all arguments, giving an upper bound: for "a\nb" and "c" the refusal
    // may hold one break at most, and none if no argument has any.
    for (const std::string& arg : args) {
        breaks_in_args += line_breaks(arg);
    }
    require(line_breaks(message) <= breaks_in_args, "a refusal of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The lowest bit decides: 0x01 picks the full environment, 0x30 the empty one.
    const Environment& environment = (data[0] & 1) != 0 ? kFullEnvironment : kEmptyEnvironment;
    const std::vector<std::string> args =
        split_arguments(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    // A variable set to an empty value, such as TESTRUN_UNSTABLE, comes back as an empty string,
    // distinct from the nullopt of an unset one.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(std::string_view(name));
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    };
    std::string warnings;
    const auto outcome =
        testrun::parse_command_line(args, lookup, [&](std::string_view text) { warnings += text; });
    if (const auto* settings = std::get_if<testrun::RunSettings>(&outcome)) {
        check_settings(*settings, warnings);
        return 0;
    }
    // Only help and refusals get here, so a warning now means the parser spoke before it had
    // accepted the command line.
    require(warnings.empty(), "a deprecation warning without settings");
    if (const auto* help = std::get_if<testrun::HelpRequested>(&outcome)) {
        check_help(*help, args);
    } else {
        check_refusal(std::get<testrun::CommandLineError>(outcome), args);
    }
    return 0;
}
