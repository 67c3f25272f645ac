#pragma once
// The escaping loops of the report writers copy captured output, which can run to many
// megabytes, run by run: the plain bytes between two that need care go out in one append.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace testrun {

// Appends `text` from `at` up to the next byte that `needs_care` picks out, or to the end, and
// returns where it stopped.
template <class NeedsCare>
std::size_t append_plain_run(std::string& out, std::string_view text, std::size_t at,
                             NeedsCare needs_care) {
    const auto stop = std::find_if(text.begin() + at, text.end(), [&](char c) {
        return needs_care(static_cast<unsigned char>(c));
    });
    const auto end = static_cast<std::size_t>(stop - text.begin());
    out.append(text, at, end - at);
    return end;
}

}  // namespace testrun
