#pragma once
// Decimal numbers as the command line and the runner's variables accept them: an optional single
// "+", then one or more ASCII digits and nothing else. Leading zeros are fine, blanks are not.

#include <cstdint>
#include <string_view>

#include "testrun/expected.hpp"

namespace testrun {

enum class NumberError { Empty, InvalidDigit, TooLarge };

// The reason a refusal message quotes, e.g. "invalid digit found in string".
std::string_view number_error_reason(NumberError error);

// Reads `text` as an unsigned 64-bit number. Characters are examined left to right and the first
// offending one decides the error: "99999999999999999999x" is too large, "x9999..." an invalid
// digit.
Expected<std::uint64_t, NumberError> parse_unsigned(std::string_view text);

}  // namespace testrun
