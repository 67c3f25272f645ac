/*
 * Converts UTF-16 and UTF-32 units to UTF-8, putting the replacement character in place of each
 * unit that does not stand for a valid code point.
 */
#include "runner/text/wide_utf.hpp"

#include "testrun/utf8.hpp"

namespace testrun {

namespace {

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_scalar_value(char32_t c) {
    return c <= 0x10FFFF && !is_high_surrogate(c) && !is_low_surrogate(c);
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // A high surrogate counts only with a low one right after it. Otherwise it alone is
        // replaced, and the next unit is examined on its own.
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            const char32_t low = units[++i];
            // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            append_utf8(out, is_scalar_value(unit) ? unit : kReplacementCharacter);
        }
    }
    return out;
}

std::string utf8_from_utf32(std::u32string_view units) {
    std::string out;
    out.reserve(units.size());
    for (const char32_t unit : units) {
        // Surrogates are invalid in UTF-32 even as a pair, so each half is replaced.
        append_utf8(out, is_scalar_value(unit) ? unit : kReplacementCharacter);
    }
    return out;
}

}  // namespace testrun
