/*
 * Converts between time limits written in seconds and a whole count of nanoseconds, and picks the
 * limit from the option or the environment. Only integer arithmetic is used, so no decimal
 * fraction is rounded on the way in or out. The parser reports failure as an empty optional, and
 * read_time_limit turns that into a message naming the source at fault.
 */
#include "runner/settings/time_limit.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace testrun {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::size_t kFractionDigits = 9;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// Whole seconds: the count, or nothing when it has no digits or would not fit in nanoseconds.
std::optional<std::int64_t> whole_seconds(std::string_view digits) {
    if (digits.empty() || !all_digits(digits)) {
        return std::nullopt;
    }
    // Works out at 9223372036 seconds. Checking after each digit keeps the next multiplication far
    // from overflow, however long the text is.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
    std::int64_t seconds = 0;
    for (const char c : digits) {
        seconds = seconds * 10 + (c - '0');
        if (seconds > kMost) {
            return std::nullopt;
        }
    }
    return seconds;
}

// Nanoseconds of a fraction written after the point: one to nine digits.
std::optional<std::int64_t> fraction_nanos(std::string_view digits) {
    if (digits.empty() || digits.size() > kFractionDigits || !all_digits(digits)) {
        return std::nullopt;
    }
    std::int64_t nanos = 0;
    // Runs over all nine places and fills the missing ones with zeros, which scales the fraction
    // to nanoseconds: "5" becomes 500000000 and "010" becomes 10000000.
    for (std::size_t i = 0; i < kFractionDigits; ++i) {
        nanos = nanos * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    return nanos;
}

std::string refusal_of_option(std::string_view value) {
    return fmt::format(
        "argument for --test-timeout must be a positive number of seconds, such as 30 or 2.5 "
        "(was {})",
        value);
}

std::string refusal_of_variable(std::string_view value) {
    return fmt::format("{} is `{}`, should be a positive number of seconds, such as 30 or 2.5",
                       kTestTimeoutVar, value);
}

}  // namespace

std::optional<TimeLimit> parse_time_limit(std::string_view text) {
    const std::size_t point = text.find('.');
    // Without a point the position is npos and substr yields the whole text. Digits are needed on
    // both sides of a point, so ".5" and "30." are refused, and in "1.2.3" the fraction "2.3"
    // fails the digit check.
    const std::optional<std::int64_t> seconds = whole_seconds(text.substr(0, point));
    if (!seconds) {
        return std::nullopt;
    }
    std::int64_t nanos = 0;
    if (point != std::string_view::npos) {
        const std::optional<std::int64_t> fraction = fraction_nanos(text.substr(point + 1));
        if (!fraction) {
            return std::nullopt;
        }
        nanos = *fraction;
    }
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    // Compares against the room left, because the sum itself could overflow. At 9223372036 whole
    // seconds the largest accepted fraction is .854775807.
    if (nanos > kMost - *seconds * kNanosPerSecond) {
        return std::nullopt;
    }
    const std::int64_t total = *seconds * kNanosPerSecond + nanos;
    if (total == 0) {
        return std::nullopt;
    }
    return TimeLimit(total);
}

std::string time_limit_text(TimeLimit limit) {
    const std::int64_t seconds = limit.count() / kNanosPerSecond;
    const std::int64_t nanos = limit.count() % kNanosPerSecond;
    if (nanos == 0) {
        return fmt::format("{}", seconds);
    }
    std::string fraction = fmt::format("{:09}", nanos);
    // The nine-digit padding keeps leading zeros that carry value: 10000000 nanoseconds print as
    // "010000000" and are trimmed to "01", giving "0.01". The remainder is not zero here, so a
    // digit to stop at is always found.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fmt::format("{}.{}", seconds, fraction);
}

Expected<std::optional<TimeLimit>, std::string> read_time_limit(
    const std::optional<std::string>& option, const EnvLookup& env) {
    // A given option decides alone: a bad value is refused at once and does not fall back to the
    // variable.
    if (option) {
        if (const std::optional<TimeLimit> limit = parse_time_limit(*option)) {
            return std::optional<TimeLimit>(limit);
        }
        return Unexpected(refusal_of_option(*option));
    }
    if (const std::optional<std::string> variable = env(kTestTimeoutVar)) {
        if (const std::optional<TimeLimit> limit = parse_time_limit(*variable)) {
            return std::optional<TimeLimit>(limit);
        }
        return Unexpected(refusal_of_variable(*variable));
    }
    // Success without a limit, which callers must tell apart from the error case.
    return std::optional<TimeLimit>();
}

}  // namespace testrun
