/*
 * Writes a test listing or a test run as JSON, one object to a line. Each reporting method fills a
 * Record, takes its finished line and hands it to output_ in a single write, so nothing is carried
 * from one event to the next. Names, messages, paths and captured output go through json_string;
 * keys and fixed words skip it. run_end writes the closing totals and returns whether the run
 * passed.
 */
#include "runner/report/json_writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "runner/report/decimal.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// One record: "{ " members joined by ", " " }\n". Keys and fixed words are written as given.
class Record {
  public:
    // The word is quoted but not escaped, so it must hold no quote, backslash or control
    // character. That binds the kind_word a caller passes to list_entry as well.
    Record& word(std::string_view key, std::string_view fixed) {
        return member(key, fmt::format("\"{}\"", fixed));
    }
    // json_string brings its own quotes, so none are added here.
    Record& string(std::string_view key, std::string_view text) {
        return member(key, json_string(text));
    }
    Record& number(std::string_view key, std::uint64_t value) {
        return member(key, std::to_string(value));
    }
    Record& boolean(std::string_view key, bool value) {
        return member(key, value ? "true" : "false");
    }
    // The digits go in unquoted, so the value must be finite: JSON has no way to write NaN or
    // infinity.
    Record& floating(std::string_view key, double value) {
        return member(key, shortest_decimal(value));
    }
    // Closes a copy and leaves text_ open. The opening brace comes with the first member, so a
    // record needs at least one before this call.
    std::string line() const { return text_ + " }\n"; }

  private:
    Record& member(std::string_view key, std::string_view value) {
        // Empty text means this is the first member. word("type", "suite") then word("event",
        // "ok") gives { "type": "suite", "event": "ok" once both are in.
        text_ += text_.empty() ? "{ " : ", ";
        text_ += fmt::format("\"{}\": {}", key, value);
        return *this;
    }

    std::string text_;
};

// Any kind not named here is told as failed, a newly added one too. Benchmarked does not get this
// far, since test_result returns before asking.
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

}  // namespace

// Decoding comes first so that the result is valid UTF-8 whatever bytes a test printed. Escaping
// byte by byte is then enough, because no byte of a multi-byte sequence can equal a quote, a
// backslash or a control character.
std::string json_string(std::string_view text) {
    const std::string decoded = utf8_lossy(text);
    std::string out = "\"";
    out.reserve(decoded.size() + 2);
    for (const char c : decoded) {
        append_escaped(out, static_cast<unsigned char>(c));
    }
    out += '"';
    return out;
}

JsonReportWriter::JsonReportWriter(ReportOutput output) : output_(std::move(output)) {}

void JsonReportWriter::list_start() {
    output_.write(Record().word("type", "suite").word("event", "discovery").line());
}

// An absent ignore message is written as an empty string, so the key is in each listing record;
// test_result leaves its message out instead.
void JsonReportWriter::list_entry(const TestDescriptor& desc, std::string_view kind_word) {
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

// The ignored count is not added to the total: 3 tests, 2 benchmarks and 1 ignored give a total of
// 5.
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
    // Tests whether a seed was given, not its value, so a seed of 0 is still written.
    if (shuffle_seed) {
        record.number("shuffle_seed", *shuffle_seed);
    }
    output_.write(record.line());
}

void JsonReportWriter::test_start(const TestDescriptor& desc) {
    test_event(desc, "started");
}

// This event carries no outcome. A test ended by its time limit is told by test_result, as failed
// with a reason.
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
    if (outcome.kind == Kind::Benchmarked) {
        // A benchmark's record has no event, and its execution time and output are dropped. The
        // deviation is the whole spread: samples from 90 to 120 give 30.
        record.word("type", "bench")
            .string("name", desc.name.text)
            .floating("median", outcome.bench.median)
            .floating("deviation", outcome.bench.max - outcome.bench.min);
        // Zero stands for no throughput, and the key is then left out.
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
    // Captured output goes along with any outcome but Ok; a passing test shows its own only when
    // display_output is set.
    if (!output.empty() && (tally.display_output || outcome.kind != Kind::Ok)) {
        record.string("stdout", output);
    }
    // At most one of these members is added. An ignored test without a message, or a plain
    // failure, gets none.
    if (outcome.kind == Kind::FailedWithMessage || outcome.kind == Kind::Crashed) {
        record.string("message", outcome.message);
    } else if (outcome.kind == Kind::Ignored && desc.ignore_message) {
        record.string("message", *desc.ignore_message);
    } else if (outcome.kind == Kind::TimeLimitExceeded) {
        record.word("reason", "time limit exceeded");
    }
    output_.write(record.line());
}

// The event word and the returned value rest on the same test of tally.failed, so they must change
// together.
bool JsonReportWriter::run_end(const RunTally& tally) {
    Record record;
    record.word("type", "suite")
        .word("event", tally.failed == 0 ? "ok" : "failed")
        .number("passed", tally.passed)
        .number("failed", tally.failed)
        .number("ignored", tally.ignored)
        .number("measured", tally.measured)
        .number("filtered_out", tally.filtered_out);
    if (tally.elapsed) {
        record.floating("exec_time", seconds_of(*tally.elapsed));
    }
    output_.write(record.line());
    return tally.failed == 0;
}

}  // namespace testrun
