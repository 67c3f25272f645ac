#pragma once
// A test's time limit: --test-timeout SECONDS, else TESTRUN_TEST_TIMEOUT; none by default. A
// test still running when its limit runs out fails, and the run ends with it (a thread cannot be
// ended, so nothing else could run on safely).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runner/settings/env_variables.hpp"
#include "testrun/expected.hpp"

namespace testrun {

using TimeLimit = std::chrono::nanoseconds;

// The longest limit kept, about 31.7 years: a longer one is held at this. A test never runs
// that long, and a deadline this far off still fits in every clock the run converts it to (a
// wait on one clock is turned into a wait on the wall clock on some systems).
inline constexpr TimeLimit kLongestTimeLimit = std::chrono::seconds(1'000'000'000);

// A positive number of seconds written in decimal, with a point and an exponent if need be:
// "30", "2.5", ".010", "1e3". Rounded up to whole nanoseconds, so that no positive number
// becomes zero, and held at kLongestTimeLimit. Nothing for anything else: zero, a sign other
// than a leading "+", blanks, "inf", "nan", hexadecimal.
std::optional<TimeLimit> parse_time_limit(std::string_view text);

// The limit in seconds as the reports show it: "30", "2.5", "0.01".
std::string time_limit_text(TimeLimit limit);

// The option's value when given (refused when it is not a limit), else the variable's (refused
// the same way), else none. The refusal is the message the caller writes after "error: ".
Expected<std::optional<TimeLimit>, std::string> read_time_limit(
    const std::optional<std::string>& option, const EnvLookup& env);

}  // namespace testrun
