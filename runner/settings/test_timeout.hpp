#pragma once
// A test's timeout: --test-timeout SECONDS, else TESTRUN_TEST_TIMEOUT; none by default. A test
// still running when its timeout runs out fails, and the run ends with it (a thread cannot be
// ended, so nothing else could run on safely). Not to be confused with the critical time of
// --ensure-time (runner/settings/timing.hpp), which judges a test once it has ended.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runner/settings/env_variables.hpp"
#include "testrun/expected.hpp"

namespace testrun {

using Timeout = std::chrono::nanoseconds;

// The longest timeout kept, about 31.7 years: a longer one is held at this. A test never runs
// that long, and a deadline this far off still fits in every clock the run converts it to (a
// wait on one clock is turned into a wait on the wall clock on some systems).
inline constexpr Timeout kLongestTimeout = std::chrono::seconds(1'000'000'000);

// A positive number of seconds written in decimal, with a point and an exponent if need be:
// "30", "2.5", ".010", "1e3". Rounded up to whole nanoseconds, so that no positive number
// becomes zero, and held at kLongestTimeout. Nothing for anything else: zero, a sign other
// than a leading "+", blanks, "inf", "nan", hexadecimal.
std::optional<Timeout> parse_timeout(std::string_view text);

// The timeout in seconds as the reports show it: "30", "2.5", "0.01".
std::string timeout_text(Timeout limit);

// The option's value when given (refused when it is not a timeout), else the variable's (refused
// the same way), else none. The refusal is the message the caller writes after "error: ".
Expected<std::optional<Timeout>, std::string> read_test_timeout(
    const std::optional<std::string>& option, const EnvLookup& env);

}  // namespace testrun
