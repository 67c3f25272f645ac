#pragma once
// Compiled terminal descriptions: the binary layout with 16-bit numbers (magic 0432) and the one
// with 32-bit numbers (magic 01036), each optionally followed by a section of user-defined
// capabilities that carry their own names.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testrun::terminfo {

// A description's capabilities by short name. Absent and cancelled capabilities are left out.
struct Description {
    std::vector<std::string> names;  // the names line split at '|'
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::int32_t, std::less<>> numbers;
    std::map<std::string, std::string, std::less<>> strings;

    bool flag(std::string_view name) const { return flags.find(name) != flags.end(); }
    std::optional<std::int32_t> number(std::string_view name) const;
    // Null when the description has no such string.
    const std::string* string(std::string_view name) const;
};

// The description stored in `bytes`; nothing when they are not a well-formed compiled
// description. Nothing outside `bytes` is ever read. A malformed section of user-defined
// capabilities is skipped as older readers skip it: the standard capabilities still count.
std::optional<Description> parse_description(std::string_view bytes);

}  // namespace testrun::terminfo
