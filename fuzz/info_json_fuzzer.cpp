// Fuzzes the reading of the listener's info.json: parsing, then taking the session id. Each
// input is used twice.
// - As the file's text: reading must end in a document or a parse error, an id it yields must
//   survive a round trip through a string literal, and any bytes at all must come out of the
//   literal writer as a JSON string.
// - As choices for writing a document: an object with a string `session_id` (its characters
//   written raw or escaped, among other members that look like it, with decoys nested deeper),
//   or a document that names no session at the top. The id read back must be the id written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/oracle.hpp"
#include "race/info_file.hpp"
#include "race/json_text.hpp"
#include "testrun/utf8.hpp"

namespace {

using fuzz::require;

void check_literal_round_trip(std::string_view text) {
    const auto parsed = race::parse_json(race::json_string_literal(text));
    require(parsed.has_value() && parsed->is_string(), "a string literal that is not JSON");
    const auto& value = parsed->get_ref<const std::string&>();
    if (testrun::is_valid_utf8(text)) {
        require(value == text, "a string literal that reads back as another text");
    } else {
        require(testrun::is_valid_utf8(value), "a string literal that reads back as invalid UTF-8");
    }
}

void check_file_text(std::string_view text) {
    check_literal_round_trip(text);
    const auto document = race::parse_json(text);
    if (!document) {
        require(!document.error().message.empty(), "a parse error without a message");
        return;
    }
    const std::optional<std::string> id = race::session_id_member(*document);
    const auto member = document->is_object() ? document->find("session_id") : document->end();
    const bool names_session = member != document->end() && member->is_string();
    require(id.has_value() == names_session, "a session id found where none is, or missed");
    if (id) {
        require(testrun::is_valid_utf8(*id), "a session id that is not UTF-8");
        check_literal_round_trip(*id);
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    int continuation = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    constexpr unsigned char kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLeadMarks[continuation] | (c >> (6 * continuation)));
    while (continuation-- > 0) {
        out += static_cast<char>(0x80 | ((c >> (6 * continuation)) & 0x3F));
    }
}

// Writes a JSON document from the fuzzer's choices and keeps the text of what it wrote.
class DocumentWriter {
  public:
    explicit DocumentWriter(FuzzedDataProvider& input) : input_(input) {}

    std::string take() { return std::move(out_); }

    void space() {
        constexpr const char* kSpaces[] = {"", " ", "\n", "\t", "\r\n", "  "};
        out_ += kSpaces[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpaces) - 1)];
    }

    // A string of characters drawn from every range, each written raw or escaped; returns its
    // value as UTF-8.
    std::string string_value(std::size_t most_characters) {
        std::string value;
        out_ += '"';
        const auto count = input_.ConsumeIntegralInRange<std::size_t>(0, most_characters);
        for (std::size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) {
            const char32_t c = character();
            append_utf8(value, c);
            write_character(c);
        }
        out_ += '"';
        return value;
    }

    // `text` (ASCII) as a string, each character raw or as a \u escape.
    void ascii_string(std::string_view text) {
        out_ += '"';
        for (const char c : text) {
            write_character(static_cast<unsigned char>(c));
        }
        out_ += '"';
    }

    void member_name(std::string_view name) {
        space();
        ascii_string(name);
        space();
        out_ += ':';
        space();
    }

    // Any value, a string only when `strings` allows; objects within may hold a `session_id`
    // of their own.
    void value(int depth, bool strings = true) {
        constexpr const char* kScalars[] = {
            "0", "-1", "1.5e3", "-0.0", "true", "null", "false", "18446744073709551616", "1E-400"};
        int kind = input_.ConsumeIntegralInRange(0, depth > 0 ? 4 : 1);
        if (kind == 1 && !strings) {
            kind = 0;
        }
        switch (kind) {
            case 0:
                out_ += kScalars[input_.ConsumeIntegralInRange<std::size_t>(
                    0, std::size(kScalars) - 1)];
                return;
            case 1:
                string_value(8);
                return;
            case 2:
            case 3:
                container(depth - 1, kind == 2);
                return;
            default:
                decoy_object(depth - 1);
                return;
        }
    }

    void container(int depth, bool array) {
        out_ += array ? '[' : '{';
        const int count = input_.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                out_ += ',';
            }
            if (array) {
                space();
            } else {
                member_name(other_name());
            }
            value(depth);
            space();
        }
        out_ += array ? ']' : '}';
    }

    // {"session_id": "..."} below the top, which must not be taken for the listener's.
    void decoy_object(int depth) {
        out_ += '{';
        member_name("session_id");
        if (input_.ConsumeBool()) {
            string_value(4);
        } else {
            value(depth);
        }
        out_ += '}';
    }

    // A member name that is not `session_id`, though some come close.
    std::string other_name() {
        constexpr const char* kNames[] = {"session",     "session_id ", "Session_id", "sessionid",
                                          "session_idx", " session_id", "",           "listener_id",
                                          "pid",         "SESSION_ID"};
        return kNames[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    }

    std::string& out() { return out_; }

  private:
    char32_t character() {
        switch (input_.ConsumeIntegralInRange(0, 6)) {
            case 0:
                return input_.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
            case 1:
                return input_.ConsumeIntegralInRange<char32_t>(0x00, 0x1F);
            case 2:
                return input_.PickValueInArray({U'"', U'\\', U'/', U'\x7F'});
            case 3:
                return input_.ConsumeIntegralInRange<char32_t>(0x80, 0x7FF);
            case 4: {
                const char32_t c = input_.ConsumeIntegralInRange<char32_t>(0x800, 0xF7FF);
                return c < 0xD800 ? c : c + 0x800;  // past the surrogates
            }
            case 5:
                return input_.ConsumeIntegralInRange<char32_t>(0x10000, 0x10FFFF);
            default:
                return input_.PickValueInArray({U'\uFFFD', U'\uFEFF', U'\uFFFF', U'\U0010FFFF'});
        }
    }

    void write_character(char32_t c) {
        const int form = input_.ConsumeIntegralInRange(0, 2);
        const bool must_escape = c < 0x20 || c == U'"' || c == U'\\';
        if (form == 0 && !must_escape) {
            append_utf8(out_, c);
            return;
        }
        if (form == 2) {
            if (const char short_form = short_escape(c); short_form != 0) {
                out_ += '\\';
                out_ += short_form;
                return;
            }
        }
        if (c >= 0x10000) {
            const char32_t offset = c - 0x10000;
            unicode_escape(0xD800 + (offset >> 10));
            unicode_escape(0xDC00 + (offset & 0x3FF));
        } else {
            unicode_escape(c);
        }
    }

    static char short_escape(char32_t c) {
        switch (c) {
            case U'"':
                return '"';
            case U'\\':
                return '\\';
            case U'/':
                return '/';
            case U'\b':
                return 'b';
            case U'\f':
                return 'f';
            case U'\n':
                return 'n';
            case U'\r':
                return 'r';
            case U'\t':
                return 't';
            default:
                return 0;
        }
    }

    void unicode_escape(char32_t unit) {
        const char* digits = input_.ConsumeBool() ? "0123456789abcdef" : "0123456789ABCDEF";
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out_ += digits[(unit >> shift) & 0xF];
        }
    }

    FuzzedDataProvider& input_;
    std::string out_;
};

// What the written document should yield as the session id.
struct WrittenDocument {
    std::string text;
    std::optional<std::string> id;
};

WrittenDocument write_document(FuzzedDataProvider& input) {
    DocumentWriter writer(input);
    // Mostly a document that names a session; now and then one whose `session_id` is not a
    // string, or whose top is an array holding such an object.
    const int shape = input.ConsumeIntegralInRange(0, 7);
    const bool string_id = shape < 6;
    const bool wrapped = shape == 7;
    std::optional<std::string> id;

    writer.space();
    if (wrapped) {
        writer.out() += '[';
        writer.space();
    }
    writer.out() += '{';
    const int others = input.ConsumeIntegralInRange(0, 4);
    const int id_at = input.ConsumeIntegralInRange(0, others);
    for (int i = 0; i <= others; ++i) {
        if (i > 0) {
            writer.out() += ',';
        }
        if (i == id_at) {
            writer.member_name("session_id");
            if (string_id) {
                id = writer.string_value(40);
            } else {
                writer.value(2, false);
            }
        } else {
            writer.member_name(writer.other_name());
            writer.value(2);
        }
        writer.space();
    }
    writer.out() += '}';
    if (wrapped) {
        writer.space();
        writer.out() += ']';
    }
    writer.space();
    if (wrapped) {
        id.reset();
    }
    return {writer.take(), id};
}

void check_written_document(FuzzedDataProvider& input) {
    const WrittenDocument written = write_document(input);
    const auto document = race::parse_json(written.text);
    require(document.has_value(), "a well-formed document did not parse");
    require(race::session_id_member(*document) == written.id,
            "the session id read is not the one written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_file_text(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    check_written_document(input);
    return 0;
}
