#pragma once
// UTF-8 checks and the lossy decoding every report uses for captured bytes; tests that show
// bytes from a child process use the same decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testrun {

// U+FFFD, what every invalid sequence decodes to.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `bytes` with every invalid sequence replaced by U+FFFD (the maximal-subpart rule: each
// invalid sequence is replaced by one U+FFFD, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point at `pos` and advances `pos` past it; nothing (advancing past the
// invalid sequence) when the bytes there are not valid UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace testrun
