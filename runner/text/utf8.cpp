/*
 * Decodes, checks and encodes UTF-8. next_code_point does the decoding and moves the caller's
 * position forward on success and failure alike, which is what lets the validating and repairing
 * loops end. utf8_lossy checks the whole text first and rebuilds it only when something is
 * invalid, writing replacements through append_utf8.
 */
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

bool is_continuation(unsigned char byte) {
    // Continuation bytes carry 10 in their top two bits, so the mask accepts exactly 0x80 to 0xBF.
    return (byte & 0xC0) == 0x80;
}

// The valid range of the second byte after a given lead byte; the others are 0x80..0xBF.
struct SecondByteRange {
    unsigned char low;
    unsigned char high;
};

SecondByteRange second_byte_range(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};  // no overlong three-byte forms
        case 0xED:
            return {0x80, 0x9F};  // no surrogates
        case 0xF0:
            return {0x90, 0xBF};  // no overlong four-byte forms
        case 0xF4:
            return {0x80, 0x8F};  // nothing above U+10FFFF
        default:
            return {0x80, 0xBF};
    }
}

// The sequence length a lead byte announces; 0 for a byte that cannot start one.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. Leads from
    // 0xF5 up would pass U+10FFFF, and 0x80 to 0xBF are continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

// Needs pos < text.size(), as the lead byte is read without a check. An empty result means an
// ill-formed sequence, with pos already past the bytes to give up on.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const int length = sequence_length(lead);
    if (length == 0) {
        ++pos;
        return std::nullopt;
    }
    if (length == 1) {
        ++pos;
        return lead;
    }
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. For E2 82 AC the code starts at 2, becomes 0x82 after the second byte and
    // 0x20AC after the third.
    char32_t code = lead & (0x7F >> length);
    const SecondByteRange second = second_byte_range(lead);
    std::size_t i = pos + 1;
    for (int k = 1; k < length; ++k, ++i) {
        // The text ends inside a sequence, so pos lands on the end and the cut-off bytes count as
        // one error.
        if (i >= text.size()) {
            pos = i;
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool in_range =
            k == 1 ? (byte >= second.low && byte <= second.high) : is_continuation(byte);
        if (!in_range) {
            // The maximal valid prefix is replaced as one; the offending byte starts afresh.
            pos = i;
            return std::nullopt;
        }
        code = (code << 6) | (byte & 0x3F);
    }
    pos = i;
    return code;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII passes without a call to the decoder, which would give the same answer for it.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!next_code_point(text, pos)) {
            return false;
        }
    }
    return true;
}

// Picks the shortest form by size: 0x20AC is below 0x10000 and becomes E2 82 AC. The value itself
// is not checked, so callers must pass a code point that is neither a surrogate nor above
// U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (next_code_point(bytes, pos)) {
            // Valid sequences are copied as their original bytes, not encoded again. For E2 82 41
            // the first two bytes yield one replacement, and 41 is then read afresh as "A".
            out.append(bytes.substr(start, pos - start));
        } else {
            append_utf8(out, kReplacementCharacter);
        }
    }
    return out;
}

}  // namespace testrun
