#pragma once
// The short names of the standard capabilities, in the order a compiled description stores
// them. The entries at the end of each table came from termcap; the obsolete ones among them
// carry the "OT" names that the terminal database tools give them.

#include <array>
#include <string_view>

namespace testrun::terminfo {

extern const std::array<std::string_view, 44> kBooleanNames;
extern const std::array<std::string_view, 39> kNumberNames;
extern const std::array<std::string_view, 414> kStringNames;

}  // namespace testrun::terminfo
