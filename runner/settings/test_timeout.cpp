#include "runner/settings/test_timeout.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace testrun {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr int kNanosDigits = 9;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - at;
}

// A number as written: "+" optional, digits with a point among them or after them (at least one
// digit), and an exponent ("e-3", "E+2") optional. Its value is `digits` times ten to `exponent`.
struct Decimal {
    std::string digits;         // the digits before and after the point, leading zeros dropped
    std::int64_t exponent = 0;  // kept within a range no limit leaves, so it never overflows
};

// An exponent far beyond where a limit saturates or rounds up to a nanosecond means the same as
// one at that bound.
constexpr std::int64_t kExponentBound = 1'000'000;

std::optional<std::int64_t> exponent_of(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || digits_at(text, 0) != text.size()) {
        return std::nullopt;
    }
    std::int64_t exponent = 0;
    for (const char c : text) {
        exponent = std::min(exponent * 10 + (c - '0'), kExponentBound);
    }
    return negative ? -exponent : exponent;
}

std::optional<Decimal> decimal_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const std::size_t whole = digits_at(text, 0);
    std::size_t fraction = 0;
    std::size_t end = whole;
    if (end < text.size() && text[end] == '.') {
        fraction = digits_at(text, end + 1);
        end += 1 + fraction;
    }
    if (whole + fraction == 0) {
        return std::nullopt;
    }
    Decimal number;
    if (end < text.size()) {
        if (text[end] != 'e' && text[end] != 'E') {
            return std::nullopt;
        }
        const std::optional<std::int64_t> exponent = exponent_of(text.substr(end + 1));
        if (!exponent) {
            return std::nullopt;
        }
        number.exponent = *exponent;
    }
    number.digits = std::string(text.substr(0, whole));
    if (fraction != 0) {
        number.digits += text.substr(whole + 1, fraction);
    }
    number.exponent -= static_cast<std::int64_t>(fraction);
    number.digits.erase(0, std::min(number.digits.find_first_not_of('0'), number.digits.size()));
    return number;
}

// The number in whole nanoseconds, rounded up (a positive number never becomes zero) and held
// at kLongestTimeout; nothing for zero.
std::optional<Timeout> nanoseconds_of(const Decimal& number) {
    if (number.digits.empty()) {
        return std::nullopt;
    }
    const std::string_view digits = number.digits;
    const auto length = static_cast<std::int64_t>(digits.size());
    // Digits before the point once the value is in nanoseconds (none or fewer than none for a
    // value below one).
    const std::int64_t whole = std::max<std::int64_t>(length + number.exponent + kNanosDigits, 0);
    constexpr std::int64_t kLongest = kLongestTimeout.count();
    std::int64_t nanos = 0;
    for (std::int64_t i = 0; i < whole; ++i) {
        if (nanos > kLongest / 10) {
            return kLongestTimeout;
        }
        nanos = nanos * 10 + (i < length ? digits[static_cast<std::size_t>(i)] - '0' : 0);
    }
    // The digits are not all zeros: when the point leaves some after it, they round up.
    if (whole < length &&
        digits.find_first_not_of('0', static_cast<std::size_t>(whole)) != std::string_view::npos) {
        ++nanos;
    }
    return std::min(Timeout(nanos), kLongestTimeout);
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

std::optional<Timeout> parse_timeout(std::string_view text) {
    const std::optional<Decimal> number = decimal_of(text);
    return number ? nanoseconds_of(*number) : std::nullopt;
}

std::string timeout_text(Timeout limit) {
    const std::int64_t seconds = limit.count() / kNanosPerSecond;
    const std::int64_t nanos = limit.count() % kNanosPerSecond;
    if (nanos == 0) {
        return fmt::format("{}", seconds);
    }
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fmt::format("{}.{}", seconds, fraction);
}

Expected<std::optional<Timeout>, std::string> read_test_timeout(
    const std::optional<std::string>& option, const EnvLookup& env) {
    if (option) {
        if (const std::optional<Timeout> limit = parse_timeout(*option)) {
            return std::optional<Timeout>(limit);
        }
        return Unexpected(refusal_of_option(*option));
    }
    if (const std::optional<std::string> variable = env(kTestTimeoutVar)) {
        if (const std::optional<Timeout> limit = parse_timeout(*variable)) {
            return std::optional<Timeout>(limit);
        }
        return Unexpected(refusal_of_variable(*variable));
    }
    return std::optional<Timeout>();
}

}  // namespace testrun
