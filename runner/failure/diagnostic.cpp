/*
 * Renders values as text for failure messages. Strings are quoted and escaped one code point at a
 * time, so control characters stay visible and the result stays on one line. The detail functions
 * render enums, pointers, raw bytes and streamable values, naming the type through type_name where
 * the value alone would say too little.
 */
#include "testrun/diagnostic.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <sstream>

#include "testrun/utf8.hpp"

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
        // Nothing else in the loop moves pos, so it ends only because next_code_point advances it.
        // Where that yields no code point, the replacement character is shown.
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
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Without a demangled form the raw name is still usable. Otherwise the buffer comes from
    // malloc, so it is copied and then released with free.
    if (demangled == nullptr) {
        return type.name();
    }
    std::string name = demangled;
    std::free(demangled);
    return name;
}

namespace detail {

std::string enum_rendering(const std::type_info& type, long long value) {
    return fmt::format("{}({})", type_name(type), value);
}

// Separate from the signed form so that values above the signed maximum do not print as negative.
std::string enum_rendering(const std::type_info& type, unsigned long long value) {
    return fmt::format("{}({})", type_name(type), value);
}

std::string pointer_rendering(const void* address) {
    return address == nullptr ? std::string("nullptr") : fmt::format("{}", address);
}

std::string bytes_rendering(const std::type_info& type, const unsigned char* bytes,
                            std::size_t size, bool empty_type) {
    if (empty_type) {
        return type_name(type) + " (empty)";
    }
    // Enough to tell two values apart in most cases, short enough for a failure message.
    constexpr std::size_t kShown = 32;
    std::string out = fmt::format("{} ({} bytes:", type_name(type), size);
    for (std::size_t i = 0; i < size && i < kShown; ++i) {
        out += fmt::format(" {:02x}", bytes[i]);
    }
    // With 40 bytes, the first 32 are shown in hex and " ...)" marks the cut; with exactly 32
    // there is no mark.
    return out + (size > kShown ? " ...)" : ")");
}

// The value arrives untyped; write must be the function that casts it back to its real type and
// streams it.
std::string streamed_rendering(const void* value, void (*write)(std::ostream&, const void*)) {
    std::ostringstream out;
    write(out, value);
    return std::move(out).str();
}

}  // namespace detail
}  // namespace testrun
