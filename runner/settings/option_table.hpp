#pragma once
// The runner's options in registration order: scanning looks names up here, the repeated-option
// check and the help text walk it in this order.

#include <span>
#include <string>
#include <string_view>

namespace testrun {

// How gate messages and the -Z description name the channel that accepts unstable options.
inline constexpr std::string_view kUnstableChannel = "unstable channel";

enum class OptionId {
    IncludeIgnored,
    Ignored,
    ForceRunInProcess,
    ExcludeShouldPanic,
    Test,
    Bench,
    List,
    FailFast,
    Help,
    Logfile,
    NoCapture,
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    Unstable,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    TestTimeout,
    NoCaptureDeprecated,
};

enum class OptionKind { Flag, Value, RepeatableValue };

struct OptionSpec {
    OptionId id;
    char letter;                 // '\0' when the option has no short form
    std::string_view long_name;  // empty when the option has only a letter
    OptionKind kind;
    std::string_view hint;  // shown after the names for options that take a value
    std::string description;
    bool hidden = false;  // registered, but never shown in the help text

    bool takes_value() const noexcept { return kind != OptionKind::Flag; }
    // The name the repeated-option message uses: the long name, else the letter.
    std::string display_name() const;
};

// Every option, in registration order; the hidden --nocapture comes last.
std::span<const OptionSpec> option_table();

const OptionSpec& option_spec(OptionId id);

}  // namespace testrun
