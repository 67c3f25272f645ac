#pragma once
// The help text: usage line, one block per visible option, and the explanatory text.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/settings/option_table.hpp"

namespace testrun {

// Where descriptions start, and how wide their rows may grow.
inline constexpr std::size_t kHelpDescriptionColumn = 24;
inline constexpr std::size_t kHelpRowWidth = 54;

// The description's rows: trimmed, cut into lines, each line's words packed greedily into rows
// of at most `width` characters. A longer word stands alone; a line without words gives no row.
std::vector<std::string> wrap_description(std::string_view description, std::size_t width);

// The whole help text for `options`; `program` is the program path as typed, or "...".
std::string render_help(std::string_view program, std::span<const OptionSpec> options);

// The runner's help text.
std::string help_text(std::string_view program);

}  // namespace testrun
