#pragma once
// Numbers as the command line gives them: the whole text must be the number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace explorer {

// A whole number that fits 64 bits.
std::optional<std::uint64_t> parse_whole(std::string_view text);

// Milliseconds from 0 to `most`, fractions allowed.
std::optional<double> parse_milliseconds(std::string_view text, double most);

// Milliseconds from -`most` to `most`, fractions allowed.
std::optional<double> parse_signed_milliseconds(std::string_view text, double most);

}  // namespace explorer
