/*
 * Renders values as text for failure messages. Quoting decodes UTF-8 one code point at a time and
 * escapes quotes, backslashes and control characters; the operand functions choose a form by the
 * operand's kind and append it to a Text. Wide texts and characters are converted to UTF-8 first,
 * so that they pass through the same quoting as narrow ones. Enums and raw bytes are shown with
 * their demangled type name, and custom or streamed values are written by a callback.
 */
#include "testrun/diagnostic.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "runner/text/wide_utf.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// The control characters below the space, DEL, and the second control range 0x80 to 0x9F; from
// 0xA0 on, everything is copied as it is.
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
    // Room for the text and its two quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop relies on next_code_point to move pos forward, also over bytes that it cannot
        // decode; those give no value and show as U+FFFD.
        const std::optional<char32_t> c = next_code_point(text, pos);
        append_escaped(out, c.value_or(U'\uFFFD'));
    }
    out += '"';
    return out;
}

}  // namespace testrun

namespace testrun {

std::string type_name(const std::type_info& type) {
    int status = 0;
    // Given no buffer, __cxa_demangle allocates the result with malloc, so it is copied and then
    // released with free. It returns null when it fails, and the raw name is used instead.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (demangled == nullptr) {
        return type.name();
    }
    std::string name = demangled;
    std::free(demangled);
    return name;
}

namespace detail {

// What the text_append functions write to: each adds at the end of `out`, so a message is built up
// by calling them in order.
struct Text {
    std::string out;
};

namespace {

std::string pointer_rendering(const void* address) {
    // Null is spelled out so that a null address reads the same as an operand of kind Null.
    return address == nullptr ? std::string("nullptr") : fmt::format("{}", address);
}

template <class T>
std::string streamed(const T& value) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
}

// One character, from its UTF-8 form, escaped as in a text.
std::string char_rendering(std::string_view utf8) {
    // The text quoting does the escaping and its outer quotes are then replaced: a line feed gives
    // '\n', and a double quote keeps its backslash as '\"'.
    std::string quoted = quoted_text(utf8);
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
}

// The units of a wide text, read as the type whose encoding they share (a wchar_t holds UTF-16
// or UTF-32, as wide as it is).
template <class Unit>
std::basic_string<Unit> units_of(const void* data, std::size_t size) {
    // The units are copied because reading them through a pointer to a different character type
    // would break the aliasing rules.
    std::basic_string<Unit> units(size, Unit());
    std::memcpy(units.data(), data, size * sizeof(Unit));
    return units;
}

std::string utf8_of_units(const void* data, std::size_t size, unsigned char unit_size) {
    if (size == 0) {
        return {};  // an empty view may have no data at all
    }
    switch (unit_size) {
        case 2:
            return utf8_from_utf16(units_of<char16_t>(data, size));
        case 4:
            return utf8_from_utf32(units_of<char32_t>(data, size));
        // Any other unit size is taken as bytes, passed on undecoded; quoted_text deals with those
        // that are not valid UTF-8.
        default:
            return std::string(static_cast<const char*>(data), size);
    }
}

}  // namespace

void text_append(Text& out, const char* data, std::size_t size) {
    out.out.append(data, size);
}

std::string utf8_of(const Operand& operand) {
    // A wide character is a single unit kept in unsigned_value, not behind `data`, so it is turned
    // into a text of one unit below.
    if (operand.kind != OperandKind::WideChar) {
        return utf8_of_units(operand.data, operand.size, operand.unit_size);
    }
    const auto unit = static_cast<char32_t>(operand.unsigned_value);
    return operand.unit_size == 2 ? utf8_from_utf16(std::u16string(1, static_cast<char16_t>(unit)))
                                  : utf8_from_utf32(std::u32string_view(&unit, 1));
}

void text_append_operand(Text& out, const Operand& operand) {
    switch (operand.kind) {
        case OperandKind::Signed:
            fmt::format_to(std::back_inserter(out.out), "{}", operand.signed_value);
            return;
        case OperandKind::Unsigned:
            fmt::format_to(std::back_inserter(out.out), "{}", operand.unsigned_value);
            return;
        case OperandKind::Float:
            // Narrowed back to float so that fmt picks the shortest digits for that type: 0.1f
            // shows as 0.1, without the extra digits of its wider value.
            fmt::format_to(std::back_inserter(out.out), "{}", static_cast<float>(operand.floating));
            return;
        case OperandKind::Double:
            fmt::format_to(std::back_inserter(out.out), "{}",
                           static_cast<double>(operand.floating));
            return;
        case OperandKind::LongDouble:
            fmt::format_to(std::back_inserter(out.out), "{}", operand.floating);
            return;
        case OperandKind::Bool:
            out.out += operand.signed_value != 0 ? "true" : "false";
            return;
        case OperandKind::Char: {
            // A byte of 0x80 or more is not valid UTF-8 on its own, so such a char is shown as
            // U+FFFD in single quotes.
            const char c = static_cast<char>(operand.signed_value);
            out.out += char_rendering(std::string_view(&c, 1));
            return;
        }
        case OperandKind::WideChar:
            out.out += char_rendering(utf8_of(operand));
            return;
        case OperandKind::Text:
            out.out += quoted_text(utf8_of(operand));
            return;
        case OperandKind::CharPointer:
            // fmt refuses a null one, as it always did here.
            out.out += fmt::format("{}", operand.data);
            return;
        case OperandKind::VoidPointer:
            fmt::format_to(std::back_inserter(out.out), "{}", operand.object);
            return;
        case OperandKind::Null:
            out.out += "nullptr";
            return;
        case OperandKind::Address:
            out.out += pointer_rendering(operand.object);
            return;
        case OperandKind::StreamedPointer:
            out.out += streamed(operand.object);
            return;
        // Goes through a stream with default flags, so it shows 1 or 0 where the Bool kind shows
        // true or false.
        case OperandKind::StreamedBool:
            out.out += streamed(operand.signed_value != 0);
            return;
        // Copied without quotes or escapes, unlike Text.
        case OperandKind::Source:
            out.out.append(operand.data, operand.size);
            return;
        case OperandKind::Custom:
            // The operand brings its own renderer, which appends straight to the Text being built.
            operand.render(out, operand.object);
            return;
    }
}

std::string rendered(const Operand& operand) {
    Text text;
    text_append_operand(text, operand);
    return std::move(text.out);
}

// A value of 2 in an enum named Color gives "Color(2)".
void text_append_enum(Text& out, const std::type_info& type, long long value) {
    out.out += fmt::format("{}({})", type_name(type), value);
}

// A separate overload, so that values above the signed maximum do not come out negative.
void text_append_enum(Text& out, const std::type_info& type, unsigned long long value) {
    out.out += fmt::format("{}({})", type_name(type), value);
}

void text_append_bytes(Text& out, const std::type_info& type, const unsigned char* bytes,
                       std::size_t size, bool empty_type) {
    // Even an empty type occupies at least one byte, but that byte carries no value and would only
    // mislead.
    if (empty_type) {
        out.out += type_name(type) + " (empty)";
        return;
    }
    // Enough to tell two values apart in most cases, short enough for a failure message.
    constexpr std::size_t kShown = 32;
    // Two bytes 01 ff of a type T give "T (2 bytes: 01 ff)"; of 40 bytes the first 32 are shown,
    // followed by " ...)", while the count still says 40.
    out.out += fmt::format("{} ({} bytes:", type_name(type), size);
    for (std::size_t i = 0; i < size && i < kShown; ++i) {
        out.out += fmt::format(" {:02x}", bytes[i]);
    }
    out.out += size > kShown ? " ...)" : ")";
}

// The callback knows the type behind `value`. Each call has a fresh stream, so format flags set
// for one value do not affect the next.
void text_append_streamed(Text& out, const void* value, void (*write)(std::ostream&, const void*)) {
    std::ostringstream stream;
    write(stream, value);
    out.out += std::move(stream).str();
}

}  // namespace detail
}  // namespace testrun
