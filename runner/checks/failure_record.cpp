/*
 * Turns failure records into text and back. write_failure_records puts the header line first and
 * has append_record add the records one by one; read_failure_records checks that header and gives
 * the rest to a FieldReader, from whose front read_record takes the fields in the order they were
 * written. A change to a field's form or place must therefore be made on both sides. A field that
 * does not fit throws Malformed, which read_failure_records turns into an error value.
 */
#include "runner/checks/failure_record.hpp"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace testrun {

namespace {

// Compared byte for byte, newline included: a text with another number here is refused before a
// record is read.
constexpr std::string_view kRecordsHeader = "testrun failure records 1\n";

struct KindName {
    FailureKind kind;
    std::string_view word;
};

// Searched by kind when writing and by word when reading. The words may hold no space or newline,
// since read_kind ends a word there.
constexpr std::array<KindName, 4> kKindNames{{
    {FailureKind::FatalCheck, "fatal"},
    {FailureKind::NonFatalCheck, "non-fatal"},
    {FailureKind::Thrown, "thrown"},
    {FailureKind::RunTimeSkip, "skip"},
}};

// One flag character each, in this order: set, or '-'.
constexpr std::string_view kFlagLetters = "txl";

// With the byte count in front nothing needs escaping: "a b" and a newline go out as "4:" and
// those four bytes, and the reader does not take the space or the newline for a separator.
void append_text(std::string& out, std::string_view text) {
    fmt::format_to(std::back_inserter(out), "{}:", text.size());
    out.append(text);
}

void append_record(std::string& out, const FailureRecord& record) {
    // In the order of kFlagLetters, as read_flags takes them back. The middle one is inverted: a
    // text message on the test's own thread, not late, gives "t--".
    const bool flags[] = {record.thread.runs_test, !record.message_is_text, record.late};
    std::string flag_text;
    for (std::size_t i = 0; i < kFlagLetters.size(); ++i) {
        flag_text += flags[i] ? kFlagLetters[i] : '-';
    }
    const std::string report =
        record.report ? fmt::format("{}+{}", record.report->at, record.report->size) : "-";
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {} {} ", kind_word(record.kind),
                   record.line, record.column, record.thread.id, flag_text, report);
    append_text(out, record.file);
    out += ' ';
    append_text(out, record.message);
    out += ' ';
    append_text(out, record.thread.name);
    out += '\n';
}

// What a text lacks where it is read; the reader says which record.
struct Malformed {
    std::string expected;
};

// Reads the fields of the records one after the other, from the front of the text.
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : rest_(text) {}

    bool at_end() const noexcept { return rest_.empty(); }
    bool next_is(char c) const noexcept { return !rest_.empty() && rest_.front() == c; }

    // Takes one character only; a second space is left to the next field, which fails on it.
    void skip(char separator, std::string_view what) {
        if (!next_is(separator)) {
            throw Malformed{std::string(what)};
        }
        rest_.remove_prefix(1);
    }
    // The bytes up to the first of `stops` (or the end), taken off the text.
    std::string_view until(std::string_view stops) {
        // Without a stop, find_first_of gives npos and the field is all that is left. The stop
        // itself stays in the text for skip to check.
        const std::string_view field = rest_.substr(0, rest_.find_first_of(stops));
        rest_.remove_prefix(field.size());
        return field;
    }
    // The whole field must be the number: from_chars halts at the 'x' of "12x", so `stop` falls
    // short of `end`. A value too large for Number comes back as an error.
    template <class Number>
    Number number(std::string_view what, std::string_view stops = " \n") {
        const std::string_view digits = until(stops);
        Number value{};
        const char* const end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        if (digits.empty() || error != std::errc() || stop != end) {
            throw Malformed{std::string(what)};
        }
        return value;
    }
    std::string text(std::string_view what) {
        const auto size = number<std::size_t>(what, ":");
        skip(':', what);
        // substr would quietly cut the text short, so "9:main" has to be refused here.
        if (size > rest_.size()) {
            throw Malformed{fmt::format("{} of {} bytes", what, size)};
        }
        std::string bytes(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return bytes;
    }

  private:
    std::string_view rest_;
};

// An unknown word is an error here, while kind_word falls back to "fatal".
FailureKind read_kind(FieldReader& reader) {
    const std::string_view word = reader.until(" \n");
    for (const KindName& name : kKindNames) {
        if (name.word == word) {
            return name.kind;
        }
    }
    throw Malformed{"a kind (fatal, non-fatal, thrown or skip)"};
}

void read_flags(FieldReader& reader, FailureRecord& record) {
    const std::string_view flags = reader.until(" \n");
    bool set[3] = {};
    // Checked before the loop, which would otherwise write past `set`.
    if (flags.size() != kFlagLetters.size()) {
        throw Malformed{"three flags"};
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] != kFlagLetters[i] && flags[i] != '-') {
            throw Malformed{fmt::format("the flag '{}' or '-'", kFlagLetters[i])};
        }
        set[i] = flags[i] == kFlagLetters[i];
    }
    record.thread.runs_test = set[0];
    record.message_is_text = !set[1];
    record.late = set[2];
}

// The numbers are unsigned, so a leading '-' can only mean no place. "120+35" gives at 120 and
// size 35.
std::optional<ReportPlace> read_place(FieldReader& reader) {
    if (reader.next_is('-')) {
        reader.skip('-', "no report place");
        return std::nullopt;
    }
    ReportPlace place;
    place.at = reader.number<std::size_t>("a report place", "+ \n");
    reader.skip('+', "a report place's '+'");
    place.size = reader.number<std::size_t>("a report place's size");
    return place;
}

FailureRecord read_record(FieldReader& reader) {
    FailureRecord record;
    record.kind = read_kind(reader);
    reader.skip(' ', "a space after the kind");
    record.line = reader.number<unsigned>("a line number");
    reader.skip(' ', "a space after the line");
    record.column = reader.number<unsigned>("a column number");
    reader.skip(' ', "a space after the column");
    record.thread.id = reader.number<std::uint64_t>("a thread id");
    reader.skip(' ', "a space after the thread id");
    read_flags(reader, record);
    reader.skip(' ', "a space after the flags");
    record.report = read_place(reader);
    reader.skip(' ', "a space after the report place");
    record.file = reader.text("a file name");
    reader.skip(' ', "a space after the file name");
    record.message = reader.text("a message");
    reader.skip(' ', "a space after the message");
    record.thread.name = reader.text("a thread name");
    // A text cut off just before its last newline fails here.
    reader.skip('\n', "the end of the record's line");
    return record;
}

}  // namespace

std::string_view kind_word(FailureKind kind) noexcept {
    for (const KindName& name : kKindNames) {
        if (name.kind == kind) {
            return name.word;
        }
    }
    return "fatal";
}

// No records give the header alone, which reads back as an empty vector.
std::string write_failure_records(std::span<const FailureRecord> records) {
    std::string text(kRecordsHeader);
    for (const FailureRecord& record : records) {
        append_record(text, record);
    }
    return text;
}

// All or nothing: one malformed record discards those read before it.
Expected<std::vector<FailureRecord>, std::string> read_failure_records(std::string_view text) {
    if (!text.starts_with(kRecordsHeader)) {
        return Unexpected(fmt::format("not failure records: the first line must read \"{}\"",
                                      kRecordsHeader.substr(0, kRecordsHeader.size() - 1)));
    }
    FieldReader reader(text.substr(kRecordsHeader.size()));
    std::vector<FailureRecord> records;
    while (!reader.at_end()) {
        try {
            records.push_back(read_record(reader));
        } catch (const Malformed& malformed) {
            // `records` holds the ones already read, so after two good ones the error names record
            // 3.
            return Unexpected(fmt::format("failure record {}: expected {}", records.size() + 1,
                                          malformed.expected));
        }
    }
    return records;
}

}  // namespace testrun
