/*
 * Turns decimal text into a 64-bit count and supplies the words that explain a refusal. The parser
 * stops at the first character or digit it cannot accept, so the error reflects how far it got.
 */
#include "runner/settings/number_rules.hpp"

#include <limits>

namespace testrun {

std::string_view number_error_reason(NumberError error) {
    switch (error) {
        case NumberError::Empty:
            return "cannot parse integer from empty string";
        case NumberError::InvalidDigit:
            return "invalid digit found in string";
        case NumberError::TooLarge:
            return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

Expected<std::uint64_t, NumberError> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return Unexpected(NumberError::Empty);
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // A lone "+" is an invalid digit, while "" is reported as empty.
        if (digits.empty()) {
            return Unexpected(NumberError::InvalidDigit);
        }
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return Unexpected(NumberError::InvalidDigit);
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 still fits and gives the maximum, but digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (max - digit) / 10) {
            return Unexpected(NumberError::TooLarge);
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace testrun
