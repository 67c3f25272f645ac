/*
 * Turns the argument list and the environment lookups into a RunSettings, a help request or a
 * refusal message, in two stages. Scanner walks the arguments once, matches them against the
 * option table and gathers the raw texts in Occurrences without judging the values. Derivation
 * then reads those texts, together with the environment, and fills in the settings in a fixed
 * order, throwing Refusal at the first value it does not accept. parse_command_line joins the two:
 * scan errors come before help, help comes before the checks on values, and the log file warning
 * waits until both stages have succeeded.
 */
#include "runner/settings/command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "runner/settings/help.hpp"
#include "runner/settings/number_rules.hpp"
#include "runner/settings/option_table.hpp"
#include "testrun/failure.hpp"
#include "testrun/utf8.hpp"

namespace testrun {
namespace {

// What scanning found: every occurrence of every option, and the positional arguments.
struct Occurrences {
    // By OptionId; a flag's occurrence holds an empty text.
    std::vector<std::vector<std::string>> by_option =
        std::vector<std::vector<std::string>>(option_table().size());
    std::vector<std::string> positional;

    // The id serves directly as the index, so the OptionId values must stay a gapless range from 0
    // that is as long as the option table.
    const std::vector<std::string>& of(OptionId id) const {
        return by_option[static_cast<std::size_t>(id)];
    }
    // Counts occurrences and does not look at their text, so a flag's empty entry and an empty
    // value such as `--color=` both count as given.
    bool given(OptionId id) const { return !of(id).empty(); }
    // The value of an option that may be given once.
    std::optional<std::string> value(OptionId id) const {
        // Taking the first occurrence loses nothing, because Scanner::repeated_option has already
        // refused a second one for options that are not repeatable.
        return given(id) ? std::optional(of(id).front()) : std::nullopt;
    }
};

// The test for an empty long name keeps an argument such as `--=x`, whose name part is empty, from
// matching an option that has just a letter.
const OptionSpec* find_long(std::string_view name) {
    for (const OptionSpec& option : option_table()) {
        if (!option.long_name.empty() && option.long_name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Takes the whole character as text, not a char, so a multi-byte character matches no option and
// can still be quoted in full in the refusal.
const OptionSpec* find_letter(std::string_view letter) {
    for (const OptionSpec& option : option_table()) {
        if (option.letter != '\0' && letter.size() == 1 && letter.front() == option.letter) {
            return &option;
        }
    }
    return nullptr;
}

// The first character of `text` (its bytes), or its first byte when `text` is not UTF-8 there.
std::string_view first_character(std::string_view text) {
    std::size_t end = 0;
    next_code_point(text, end);
    // At least one byte is taken even where decoding does not advance, so the loop in
    // scan_letters, which removes this many bytes per turn, makes progress on malformed text.
    end = std::max<std::size_t>(end, 1);
    return text.substr(0, end);
}

std::string unrecognized(std::string_view name) {
    return fmt::format("Unrecognized option: '{}'", name);
}

// One left-to-right pass over the arguments after the program path.
class Scanner {
  public:
    explicit Scanner(std::span<const std::string> args) : args_(args) {}

    // Nothing when every argument was understood; the refusal message otherwise.
    std::optional<std::string> scan() {
        bool options_ended = false;
        while (next_ < args_.size()) {
            const std::string& arg = args_[next_++];
            std::optional<std::string> error;
            // The empty check must come before front(). A lone "-" is positional, and once "--"
            // has been seen everything is, including a second "--".
            if (options_ended || arg.empty() || arg.front() != '-' || arg == "-") {
                found_.positional.push_back(arg);
            } else if (arg == "--") {
                options_ended = true;
            } else if (arg.starts_with("--")) {
                error = scan_long(std::string_view(arg).substr(2));
            } else {
                error = scan_letters(std::string_view(arg).substr(1));
            }
            if (error) {
                return error;
            }
        }
        // Checked after the full pass, so an unrecognized option or a missing value anywhere on
        // the line is reported ahead of a repetition.
        return repeated_option();
    }

    // Callable on an expiring Scanner alone, since it hands out the member itself to be moved
    // from; the caller has to move the result into an object of its own.
    Occurrences&& occurrences() && { return std::move(found_); }

  private:
    std::optional<std::string> scan_long(std::string_view text) {
        // Splits at the first equals sign, so `--skip=a=b` gives the name "skip" and the value
        // "a=b". Without one, `attached` stays absent, which record treats differently from an
        // attached empty value.
        const auto equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        std::optional<std::string_view> attached;
        if (equals != std::string_view::npos) {
            attached = text.substr(equals + 1);
        }
        // A one-character name is a letter written with two dashes: --q acts as -q.
        const bool one_character = !name.empty() && first_character(name).size() == name.size();
        const OptionSpec* option = one_character ? find_letter(name) : find_long(name);
        if (option == nullptr) {
            return unrecognized(name);
        }
        return record(*option, name, attached);
    }

    // A group such as -qh or -Zunstable-options: a letter that takes a value takes the rest of
    // the group as that value.
    std::optional<std::string> scan_letters(std::string_view group) {
        // The letters are looked up first and recorded in a second loop, so an unknown letter
        // refuses the group before any of it is recorded or a following argument is consumed.
        std::vector<std::pair<const OptionSpec*, std::string_view>> letters;
        std::optional<std::string_view> attached;
        while (!group.empty()) {
            const std::string_view letter = first_character(group);
            const OptionSpec* option = find_letter(letter);
            if (option == nullptr) {
                return unrecognized(letter);
            }
            letters.emplace_back(option, letter);
            group.remove_prefix(letter.size());
            // With `-qZunstable-options`, q is a flag and the scan goes on; Z takes a value, so
            // "unstable-options" is attached and the loop stops. When nothing follows the letter,
            // `attached` stays absent and record looks to the next argument.
            if (option->takes_value() && !group.empty()) {
                attached = group;
                break;
            }
        }
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // A letter that takes a value can stand only at the end of the list, because the loop
            // above stops there or runs out of text. The attached text therefore belongs to the
            // last letter.
            const bool last = i + 1 == letters.size();
            auto error =
                record(*letters[i].first, letters[i].second, last ? attached : std::nullopt);
            if (error) {
                return error;
            }
        }
        return std::nullopt;
    }

    // Stores one occurrence and, for a value that is not attached, advances the scan past the
    // argument it takes. `written_name` is the spelling the user typed, so messages quote that and
    // not the table's name.
    std::optional<std::string> record(const OptionSpec& option, std::string_view written_name,
                                      std::optional<std::string_view> attached) {
        auto& values = found_.by_option[static_cast<std::size_t>(option.id)];
        if (!option.takes_value()) {
            if (attached) {
                return fmt::format("Option '{}' does not take an argument", written_name);
            }
            values.emplace_back();
        } else if (attached) {
            values.emplace_back(*attached);
        } else if (next_ < args_.size()) {
            // The next argument is taken whatever it looks like: `--skip --list` skips tests
            // matching "--list" and does not turn on listing.
            values.push_back(args_[next_++]);
        } else {
            return fmt::format("Argument to option '{}' missing", written_name);
        }
        return std::nullopt;
    }

    // Flags are covered too, so `-qq` is refused. If several options are repeated, the one that
    // comes first in the option table is named, not the first on the command line.
    std::optional<std::string> repeated_option() const {
        for (const OptionSpec& option : option_table()) {
            if (option.kind != OptionKind::RepeatableValue && found_.of(option.id).size() > 1) {
                return fmt::format("Option '{}' given more than once", option.display_name());
            }
        }
        return std::nullopt;
    }

    std::span<const std::string> args_;
    // Index of the next unread argument; both scan and record advance it.
    std::size_t next_ = 0;
    Occurrences found_;
};

// For example, "json" and "format" give: The "json" format is only accepted on the unstable
// channel with -Z unstable-options.
std::string gate_message(std::string_view item, std::string_view noun) {
    return fmt::format("The \"{}\" {} is only accepted on the {} with -Z unstable-options", item,
                       noun, kUnstableChannel);
}

// Only the exact text "0" switches a set variable off; an empty value, "00" or "false" all count
// as on.
bool set_and_not_zero(const std::optional<std::string>& value) {
    return value && *value != "0";
}

// Steps that can refuse the command line report through this; it ends the derivation.
struct Refusal {
    std::string message;
};

// Holds references to the occurrences and the lookup, so both must outlive it. derive moves the
// settings out, so an object is good for one call.
class Derivation {
  public:
    Derivation(const Occurrences& found, const EnvLookup& env) : found_(found), env_(env) {}

    // The order of the steps decides which refusal is reported when several values are bad. It
    // also carries a dependency: derive_capture_limit reads the no_capture setting, so
    // derive_no_capture has to run before it.
    RunSettings derive() {
        const bool unstable = unstable_options_enabled();
        check_gated_flags(unstable);
        settings_.timing =
            read_time_options(given(OptionId::ReportTime), given(OptionId::EnsureTime), env_);
        derive_shuffle(unstable);
        derive_shuffle_seed(unstable);
        derive_plain_flags();
        settings_.filters = found_.positional;
        derive_no_capture();
        derive_test_threads();
        derive_color();
        derive_format(unstable);
        derive_test_timeout();
        derive_capture_limit();
        settings_.show_output = given(OptionId::ShowOutput);
        return std::move(settings_);
    }

  private:
    bool given(OptionId id) const { return found_.given(id); }

    bool unstable_options_enabled() {
        const auto value = found_.value(OptionId::Unstable);
        if (!value) {
            return false;
        }
        // Whether the variable is set is what counts, not its value. This comes before the check
        // of the option's text, so without the variable any `-Z` value gets the channel message.
        if (!env_(kUnstableVar)) {
            throw Refusal{
                fmt::format("the option `Z` is only accepted on the {}", kUnstableChannel)};
        }
        if (*value != "unstable-options") {
            throw Refusal{"Unrecognized option to `Z`"};
        }
        return true;
    }

    void check_gated_flags(bool unstable) {
        for (OptionId id : {OptionId::ForceRunInProcess, OptionId::ExcludeShouldPanic,
                            OptionId::FailFast, OptionId::ReportTime, OptionId::EnsureTime}) {
            if (given(id) && !unstable) {
                throw Refusal{gate_message(option_spec(id).long_name, "flag")};
            }
        }
        settings_.force_run_in_process = given(OptionId::ForceRunInProcess);
        settings_.exclude_should_panic = given(OptionId::ExcludeShouldPanic);
        settings_.fail_fast = given(OptionId::FailFast);
    }

    void derive_shuffle(bool unstable) {
        if (given(OptionId::Shuffle)) {
            if (!unstable) {
                throw Refusal{gate_message("shuffle", "flag")};
            }
            // The flag settles the matter, so the variable is not read and a value of "0" there
            // cannot turn shuffling back off.
            settings_.shuffle = true;
        } else if (unstable) {
            settings_.shuffle = set_and_not_zero(env_(kShuffleVar));
        }
    }

    // The option wins over the variable, which is read only with unstable options enabled. A bad
    // option value becomes a Refusal, while a bad variable goes through fail. Setting a seed does
    // not itself turn shuffling on.
    void derive_shuffle_seed(bool unstable) {
        if (const auto value = found_.value(OptionId::ShuffleSeed)) {
            if (!unstable) {
                throw Refusal{gate_message("shuffle-seed", "option")};
            }
            const auto seed = parse_unsigned(*value);
            if (!seed) {
                throw Refusal{
                    fmt::format("argument for --shuffle-seed must be a number (error: {})",
                                number_error_reason(seed.error()))};
            }
            settings_.shuffle_seed = *seed;
        } else if (unstable) {
            if (const auto variable = env_(kShuffleSeedVar)) {
                const auto seed = parse_unsigned(*variable);
                if (!seed) {
                    fail(
                        fmt::format("{} is `{}`, should be a number.", kShuffleSeedVar, *variable));
                }
                settings_.shuffle_seed = *seed;
            }
        }
    }

    void derive_plain_flags() {
        settings_.exact = given(OptionId::Exact);
        settings_.list = given(OptionId::List);
        settings_.skip = found_.of(OptionId::Skip);
        settings_.bench = given(OptionId::Bench);
        // Plain tests are on unless `--bench` stands alone: no flags gives true, `--bench` false,
        // and `--bench --test` true again.
        settings_.tests_enabled = !settings_.bench || given(OptionId::Test);
        if (const auto path = found_.value(OptionId::Logfile)) {
            settings_.logfile = std::filesystem::path(*path);
        }
        const bool include = given(OptionId::IncludeIgnored);
        const bool only = given(OptionId::Ignored);
        if (include && only) {
            throw Refusal{"the options --include-ignored and --ignored are mutually exclusive"};
        }
        settings_.ignored_mode =
            include ? IgnoredMode::Include : (only ? IgnoredMode::Only : IgnoredMode::Normal);
    }

    void derive_no_capture() {
        // Any one source is enough, so setting the variable to "0" does not undo a flag. Unlike
        // the shuffle variables, this one needs no unstable options.
        settings_.no_capture = given(OptionId::NoCapture) || given(OptionId::NoCaptureDeprecated) ||
                               set_and_not_zero(env_(kNoCaptureVar));
    }

    void derive_test_threads() {
        const auto value = found_.value(OptionId::TestThreads);
        // Left absent, not defaulted, so that resolve_thread_count can still turn to the threads
        // variable or the processor count.
        if (!value) {
            return;
        }
        const auto count = parse_unsigned(*value);
        if (!count) {
            throw Refusal{
                fmt::format("argument for --test-threads must be a number > 0 (error: {})",
                            number_error_reason(count.error()))};
        }
        // Zero is a valid number to parse_unsigned, also when written "+0" or "00", so it needs a
        // refusal of its own.
        if (*count == 0) {
            throw Refusal{"argument for --test-threads must not be 0"};
        }
        settings_.test_threads = static_cast<std::size_t>(*count);
    }

    void derive_color() {
        const auto value = found_.value(OptionId::Color);
        if (!value || *value == "auto") {
            settings_.color = ColorChoice::Auto;
        } else if (*value == "always") {
            settings_.color = ColorChoice::Always;
        } else if (*value == "never") {
            settings_.color = ColorChoice::Never;
        } else {
            throw Refusal{fmt::format(
                "argument for --color must be auto, always, or never (was {})", *value)};
        }
    }

    void derive_format(bool unstable) {
        const auto value = found_.value(OptionId::Format);
        if (!value) {
            // `--quiet` matters only without `--format`: `--quiet --format=pretty` gives the
            // pretty report.
            settings_.format = given(OptionId::Quiet) ? ReportFormat::Terse : ReportFormat::Pretty;
        } else if (*value == "pretty") {
            settings_.format = ReportFormat::Pretty;
        } else if (*value == "terse") {
            settings_.format = ReportFormat::Terse;
        } else if (*value == "json" || *value == "junit") {
            if (!unstable) {
                throw Refusal{gate_message(*value, "format")};
            }
            settings_.format = *value == "json" ? ReportFormat::Json : ReportFormat::Junit;
        } else {
            throw Refusal{fmt::format(
                "argument for --format must be pretty, terse, json or junit (was {})", *value)};
        }
    }

    void derive_test_timeout() {
        auto limit = read_test_timeout(found_.value(OptionId::TestTimeout), env_);
        if (!limit) {
            throw Refusal{std::move(limit).error()};
        }
        settings_.test_timeout = limit.value();
    }

    // Read only when output is captured, where it has a say.
    void derive_capture_limit() {
        // With capturing off the variable is not even looked up, so a malformed value cannot
        // refuse such a run.
        const auto value = settings_.no_capture ? std::nullopt : env_(kCaptureLimitVar);
        if (!value) {
            return;
        }
        const auto limit = parse_unsigned(*value);
        // The range check matters where size_t is narrower than 64 bits; it keeps the cast below
        // from cutting a large limit down to a small one.
        if (!limit || *limit > std::numeric_limits<std::size_t>::max()) {
            throw Refusal{fmt::format(
                "{} is `{}`, should be a byte count, such as 1048576 (0 keeps everything)",
                kCaptureLimitVar, *value)};
        }
        settings_.capture_limit = static_cast<std::size_t>(*limit);
    }

    const Occurrences& found_;
    const EnvLookup& env_;
    RunSettings settings_;
};

}  // namespace

void write_warning_to_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                                const WarningSink& warn) {
    const std::string_view program = args.empty() ? std::string_view("...") : args.front();
    // An empty list has no program path to drop, and subspan(1) on an empty span would be
    // undefined behaviour.
    Scanner scanner(args.empty() ? std::span<const std::string>()
                                 : std::span<const std::string>(args).subspan(1));
    if (auto error = scanner.scan()) {
        return CommandLineError{std::move(*error)};
    }
    const Occurrences found = std::move(scanner).occurrences();
    // Help wins over values that Derivation would refuse, so `--help --color=blue` still prints
    // the help text.
    if (found.given(OptionId::Help)) {
        return HelpRequested{help_text(program)};
    }
    RunSettings settings;
    try {
        settings = Derivation(found, env).derive();
    } catch (Refusal& refusal) {
        // Only Refusal is turned into a result; any other exception from the derivation passes
        // through to the caller.
        return CommandLineError{std::move(refusal.message)};
    }
    if (settings.logfile) {
        warn("warning: `--logfile` is deprecated");
    }
    return settings;
}

}  // namespace testrun
