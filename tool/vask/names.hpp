#pragma once
// Names that become path components (listener ids, session ids, sender names) and the random
// values the tool makes up.

#include <cstddef>
#include <string>
#include <string_view>

namespace vask {

inline constexpr std::size_t max_name_length = 128;

// 1 to 128 characters from [A-Za-z0-9_.-], and neither "." nor "..": such a name is always a
// single path component that stays inside the directory it is joined to.
bool is_valid_name(std::string_view name);

// Refuses (usage error) a name that is not valid; `what` names it in the message.
void require_valid_name(std::string_view what, std::string_view name);

// 2 * `bytes` lower-case hex digits from the system's random source.
std::string random_hex(std::size_t bytes);

}  // namespace vask
