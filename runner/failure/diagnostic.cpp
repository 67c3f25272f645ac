#include "testrun/diagnostic.hpp"

#include "runner/text/utf8.hpp"

namespace testrun {

namespace {

bool is_non_printable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_escaped(std::string& out, char32_t c) {
    switch (c) {
        case U'"':
            out += "\\\"";
            return;
        case U'\\':
            out += "\\\\";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\0':
            out += "\\0";
            return;
        default:
            break;
    }
    if (is_non_printable(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        append_utf8(out, c);
    }
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<char32_t> c = next_code_point(text, pos);
        append_escaped(out, c.value_or(U'\uFFFD'));
    }
    out += '"';
    return out;
}

}  // namespace testrun
