/*
 * Turns the events of a run or a listing into single lines of JSON. Record is the builder: a
 * method adds the members in the order they are to appear, then takes the finished text with
 * line() and writes it. Text such as names, messages and captured output is repaired to valid
 * UTF-8 and escaped on its way in, while keys and fixed words go in untouched. The writer holds
 * nothing but its output between events, so the totals in the closing event come from the tally it
 * is handed.
 */
#include "runner/run_report/json_writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "runner/run_report/decimal.hpp"
#include "runner/run_report/plain_runs.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// Declared ahead because Record::string() uses it, while its definition needs the escaping helpers
// further down.
void append_json_string(std::string& out, std::string_view text);

// One record: "{ " members joined by ", " " }\n". Keys and fixed words are written as given.
// A text member is escaped straight into the record, and the line is the record's own text: a
// test's captured output can run to many megabytes.
class Record {
  public:
    // Nothing is escaped here, so `fixed` must not hold quotes, backslashes or control bytes. Text
    // from a test belongs in string().
    Record& word(std::string_view key, std::string_view fixed) {
        return member(key, fmt::format("\"{}\"", fixed));
    }
    Record& string(std::string_view key, std::string_view text) {
        key_of_member(key);
        append_json_string(text_, text);
        return *this;
    }
    Record& number(std::string_view key, std::uint64_t value) {
        return member(key, std::to_string(value));
    }
    Record& boolean(std::string_view key, bool value) {
        return member(key, value ? "true" : "false");
    }
    Record& floating(std::string_view key, double value) {
        return member(key, shortest_decimal(value));
    }
    // Once, at the end: the record is spent.
    std::string line() {
        // The opening brace is written with the first key, so a record needs at least one member
        // before this call.
        text_ += " }\n";
        // text_ is a member, so returning it without the move would copy the whole record.
        return std::move(text_);
    }

  private:
    void key_of_member(std::string_view key) {
        // Empty text means that no member has been written yet. So "type" as the word "suite" and
        // then "passed" as the number 3 give { "type": "suite", "passed": 3 before line() closes
        // it.
        text_ += text_.empty() ? "{ \"" : ", \"";
        text_ += key;
        text_ += "\": ";
    }
    Record& member(std::string_view key, std::string_view value) {
        key_of_member(key);
        text_ += value;
        return *this;
    }

    std::string text_;
};

// Every kind but Ok and Ignored reads as failed. That includes Benchmarked, so test_result() deals
// with benchmarks before it asks.
std::string_view event_of(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::Ok:
            return "ok";
        case TestOutcome::Kind::Ignored:
            return "ignored";
        default:
            return "failed";
    }
}

// Takes an unsigned byte so that the bytes of a multi-byte UTF-8 character, 0x80 and up, compare
// above 0x20 and pass through unchanged.
void append_escaped(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7F) {
        out += fmt::format("\\u{:04x}", byte);
    } else {
        out += static_cast<char>(byte);
    }
}

// Must name exactly the bytes that append_escaped() rewrites: one missing here would be copied raw
// as part of a plain run, and escaped_length() would count too little room.
bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\';
}

// The length of the text escaped, without its quotes.
std::size_t escaped_length(std::string_view text) {
    std::size_t length = text.size();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            // These are the bytes with a case of their own in append_escaped(). They grow from one
            // character to two, so by 1; the others become six characters, so they grow by 5. A
            // text of "a", a line feed and 0x1b has 3 bytes and comes to 3 + 1 + 5 = 9.
            const bool short_form = byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' ||
                                    byte == '\n' || byte == '\f' || byte == '\r';
            length += short_form ? 1 : 5;
        }
    }
    return length;
}

// The room is made once: captured output can run to many megabytes.
void append_escaped_utf8(std::string& out, std::string_view text) {
    // The 2 is for the surrounding quotes.
    out.reserve(out.size() + escaped_length(text) + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Stretches that need no escape are copied whole. The run stops at the end of the text or
        // at a byte to escape, hence the second check of the bound.
        at = append_plain_run(out, text, at, needs_escape);
        if (at < text.size()) {
            append_escaped(out, static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
    // Validity is settled before escaping, and valid text, the usual case, is escaped from where
    // it lies without a repaired copy. Escaping touches ASCII bytes alone, so it cannot break a
    // character apart.
    if (is_valid_utf8(text)) {
        append_escaped_utf8(out, text);
    } else {
        append_escaped_utf8(out, utf8_lossy(text));
    }
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

JsonReportWriter::JsonReportWriter(ReportOutput output) : output_(std::move(output)) {}

void JsonReportWriter::list_start() {
    output_.write(Record().word("type", "suite").word("event", "discovery").line());
}

void JsonReportWriter::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
    // The members are the same for every entry: a test without an ignore message gets an empty
    // string, not a missing key. kind_word goes in unescaped.
    output_.write(Record()
                      .word("type", kind_word)
                      .word("event", "discovered")
                      .string("name", desc.name.text)
                      .boolean("ignore", desc.ignore)
                      .string("ignore_message", desc.ignore_message.value_or(""))
                      .string("source_path", desc.source_path)
                      .number("start_line", desc.start_line)
                      .number("start_col", desc.start_col)
                      .number("end_line", desc.end_line)
                      .number("end_col", desc.end_col)
                      .line());
}

// The total is tests plus benchmarks; ignored is reported beside it and not added. With 3 tests, 2
// benchmarks and 1 ignored, the total is 5.
void JsonReportWriter::list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) {
    output_.write(Record()
                      .word("type", "suite")
                      .word("event", "completed")
                      .number("tests", tests)
                      .number("benchmarks", benchmarks)
                      .number("total", tests + benchmarks)
                      .number("ignored", ignored)
                      .line());
}

void JsonReportWriter::run_start(std::uint64_t test_count,
                                 std::optional<std::uint64_t> shuffle_seed) {
    Record record;
    record.word("type", "suite").word("event", "started").number("test_count", test_count);
    // The key is present just when there is a seed, so a reader can tell an unshuffled run from
    // one with seed 0.
    if (shuffle_seed) {
        record.number("shuffle_seed", *shuffle_seed);
    }
    output_.write(record.line());
}

void JsonReportWriter::test_start(const TestDescriptor& desc) {
    test_event(desc, "started");
}

// A notice that the test is taking long, not its result. A test that went over its time limit is
// reported by test_result(), as "failed" with a reason.
void JsonReportWriter::long_running(const TestDescriptor& desc) {
    test_event(desc, "timeout");
}

void JsonReportWriter::test_event(const TestDescriptor& desc, std::string_view event) {
    output_.write(
        Record().word("type", "test").word("event", event).string("name", desc.name.text).line());
}

void JsonReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                   std::optional<Duration> exec_time, std::string_view output,
                                   const RunTally& tally) {
    using Kind = TestOutcome::Kind;
    Record record;
    // A benchmark has its own shape of record and returns early: it carries no event, exec_time or
    // stdout.
    if (outcome.kind == Kind::Benchmarked) {
        record.word("type", "bench")
            .string("name", desc.name.text)
            .floating("median", outcome.bench.median)
            .floating("deviation", outcome.bench.max - outcome.bench.min);
        // Zero stands for no throughput, and the member is left out.
        if (outcome.bench.mb_per_second != 0) {
            record.number("mib_per_second", outcome.bench.mb_per_second);
        }
        output_.write(record.line());
        return;
    }
    record.word("type", "test")
        .string("name", desc.name.text)
        .word("event", event_of(outcome.kind));
    if (exec_time) {
        record.floating("exec_time", seconds_of(*exec_time));
    }
    // Output of a passing test is shown just when the tally asks for it; for any other outcome
    // that reaches this point it is shown whenever there is some.
    if (!output.empty() && (tally.display_output || outcome.kind != Kind::Ok)) {
        record.string("stdout", output);
    }
    // At most one branch applies, so a record never has two "message" members. A plain failure
    // without a message gets neither a message nor a reason.
    if (outcome.kind == Kind::FailedWithMessage || outcome.ended_run()) {
        record.string("message", outcome.message);
    } else if (outcome.kind == Kind::Ignored && desc.ignore_message) {
        record.string("message", *desc.ignore_message);
    } else if (outcome.kind == Kind::TimeLimitExceeded) {
        record.word("reason", "time limit exceeded");
    }
    output_.write(record.line());
}

// The event word and the returned value both come from tally.succeeded(), so the stream and the
// caller are told the same result.
bool JsonReportWriter::run_end(const RunTally& tally) {
    Record record;
    record.word("type", "suite")
        .word("event", tally.succeeded() ? "ok" : "failed")
        .number("passed", tally.passed)
        .number("failed", tally.failed)
        .number("ignored", tally.ignored)
        .number("measured", tally.measured)
        .number("filtered_out", tally.filtered_out);
    if (tally.elapsed) {
        record.floating("exec_time", seconds_of(*tally.elapsed));
    }
    // Tells what ended the run early; the member is absent when nothing did.
    if (tally.run_ending) {
        record.string("message", *tally.run_ending);
    }
    output_.write(record.line());
    return tally.succeeded();
}

}  // namespace testrun
