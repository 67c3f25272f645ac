#include "runner/run_report/junit_writer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "runner/run_report/decimal.hpp"
#include "runner/run_report/plain_runs.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

JunitNames unit_names(std::string_view name) {
    std::size_t last = std::string_view::npos;
    for (std::size_t at = name.find("::"); at != std::string_view::npos;
         at = name.find("::", at + 2)) {
        last = at;
    }
    if (last == std::string_view::npos) {
        return {std::string(kJunitRootClass), std::string(name)};
    }
    return {std::string(name.substr(0, last)), std::string(name.substr(last + 2))};
}

JunitNames doc_names(std::string_view name) {
    constexpr std::string_view kSeparator = " - ";
    const std::size_t at = name.find(kSeparator);
    if (at == std::string_view::npos) {
        return {"doc", std::string(trim(name))};
    }
    return {std::string(trim(name.substr(0, at))),
            std::string(trim(name.substr(at + kSeparator.size())))};
}

// U+FFFE and U+FFFF in UTF-8; in valid UTF-8 these bytes start no other sequence.
bool is_noncharacter_at(std::string_view text, std::size_t at) {
    return text.substr(at, 2) == "\xEF\xBF" && at + 2 < text.size() &&
           (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

bool is_forbidden_control(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string_view failure_type(TestOutcome::Kind kind) {
    return kind == TestOutcome::Kind::TimeLimitExceeded ? "timeout" : "assert";
}

// The type of the error of a test the run ended with.
std::string_view error_type(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::EndedProcess:
            return "exit";
        case TestOutcome::Kind::TimedOut:
            return "timeout";
        case TestOutcome::Kind::Interrupted:
            return "interrupted";
        default:
            return "crash";
    }
}

}  // namespace

namespace {

// Where a byte may need replacing: a control character, or the first byte of U+FFFE or U+FFFF.
bool may_need_replacing(unsigned char byte) {
    return byte < 0x20 || byte == 0xEF;
}

std::string xml_safe_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        at = append_plain_run(out, text, at, may_need_replacing);
        if (at == text.size()) {
            break;
        }
        if (is_forbidden_control(static_cast<unsigned char>(text[at]))) {
            out += kReplacementCharacter;
        } else if (is_noncharacter_at(text, at)) {
            out += kReplacementCharacter;
            at += 2;
        } else {
            out += text[at];
        }
        ++at;
    }
    return out;
}

}  // namespace

std::string xml_safe_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? xml_safe_utf8(bytes) : xml_safe_utf8(utf8_lossy(bytes));
}

JunitNames junit_names(const TestDescriptor& desc) {
    switch (desc.kind) {
        case TestKind::Unit:
            return unit_names(desc.name.text);
        case TestKind::Integration:
            return {"integration", desc.name.text};
        case TestKind::Doc:
            return doc_names(desc.name.text);
        case TestKind::Unknown:
            break;
    }
    return {"unknown", desc.name.text};
}

// Steps in this order, each over the whole result of the one before. The last split can leave
// an empty section at the end; it is kept, since removal runs before the wrapping.
namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kClosingInside = "]]]]><![CDATA[>";
constexpr std::string_view kInstructionInside = "<]]><![CDATA[?";
constexpr std::string_view kLineBreakInside = "]]>&#xA;<![CDATA[";
constexpr std::string_view kLineBreakAfterEmptySection = "&#xA;<![CDATA[";

// The bytes the pass below looks at twice; every other byte is copied as it is.
bool is_special_inside(unsigned char byte) {
    return byte == ']' || byte == '<' || byte < 0x20 || byte == 0xEF;
}

// At most the length the pass below gives `text`.
std::size_t room_inside(std::string_view text) {
    std::size_t room = text.size();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        room += byte == '\n' ? kLineBreakInside.size() : (is_special_inside(byte) ? 5 : 0);
    }
    return room;
}

// The captured output, as valid UTF-8, as CDATA sections but for the opening of the first and
// the closing of the last, in one pass: XML's forbidden characters become U+FFFD, "]]>" and "<?"
// are split across sections, each line break closes a section, writes the break as a character
// reference and opens the next, and a section that this leaves empty is dropped (one opened just
// before a line break; the first section's opening is not this text's, so it is never dropped).
// Captured output can run to many megabytes: it is copied once, into room made for it.
void append_inside(std::string& out, std::string_view text) {
    out.reserve(out.size() + room_inside(text));
    const std::size_t start = out.size();
    std::size_t at = 0;
    while (at < text.size()) {
        at = append_plain_run(out, text, at, is_special_inside);
        if (at == text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (text.compare(at, 3, "]]>") == 0) {
            out += kClosingInside;
            at += 3;
        } else if (text.compare(at, 2, "<?") == 0) {
            out += kInstructionInside;
            at += 2;
        } else if (byte == '\n') {
            const bool empty_section_before = out.size() - start >= kCdataOpen.size() &&
                                              std::string_view(out).ends_with(kCdataOpen);
            if (empty_section_before) {
                out.resize(out.size() - kCdataOpen.size());
                out += kLineBreakAfterEmptySection;
            } else {
                out += kLineBreakInside;
            }
            ++at;
        } else if (is_forbidden_control(byte)) {
            out += kReplacementCharacter;
            ++at;
        } else if (is_noncharacter_at(text, at)) {
            out += kReplacementCharacter;
            at += 3;
        } else {
            out += text[at];
            ++at;
        }
    }
}

std::string junit_output_inside(std::string_view captured) {
    std::string inside;
    if (is_valid_utf8(captured)) {
        append_inside(inside, captured);
    } else {
        append_inside(inside, utf8_lossy(captured));
    }
    return inside;
}

}  // namespace

std::string junit_output_text(std::string_view captured) {
    const std::string inside = junit_output_inside(captured);
    std::string text;
    text.reserve(kCdataOpen.size() + inside.size() + kCdataClose.size());
    text.append(kCdataOpen).append(inside).append(kCdataClose);
    return text;
}

std::string xml_attribute(std::string_view text) {
    std::string out;
    for (const char c : xml_safe_text(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

JunitReportWriter::JunitReportWriter(ReportOutput output) : output_(std::move(output)) {}

void JunitReportWriter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void JunitReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                    std::optional<Duration> exec_time, std::string_view output,
                                    const RunTally&) {
    Result result{desc, outcome, exec_time.value_or(Duration::zero()), std::string(output)};
    if (outcome.late) {
        // It replaces the test's earlier result, which is most likely near the end.
        const auto earlier =
            std::find_if(results_.rbegin(), results_.rend(),
                         [&](const Result& kept) { return kept.desc.name.text == desc.name.text; });
        if (earlier != results_.rend()) {
            *earlier = std::move(result);
            return;
        }
    }
    results_.push_back(std::move(result));
}

// A crash, an exit, a timeout or an interruption is an error, not a failure: the test never came
// to an end of its own. The tally counts it among the failed, so it is taken out of the failures
// here. What ended the run with no test to blame counts as one more error, and is told in the
// suite's standard error.
bool JunitReportWriter::run_end(const RunTally& tally) {
    const auto ended_tests = static_cast<std::uint64_t>(
        std::count_if(results_.begin(), results_.end(),
                      [](const Result& result) { return result.outcome.ended_run(); }));
    const std::uint64_t errors = ended_tests + (tally.run_ending ? 1 : 0);
    output_.write("<testsuites>");
    output_.write(fmt::format(
        "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"{}\" failures=\"{}\" "
        "tests=\"{}\" skipped=\"{}\" >",
        errors, tally.failed - std::min(ended_tests, tally.failed), tally.total, tally.ignored));
    for (const Result& result : results_) {
        if (result.outcome.kind != TestOutcome::Kind::Ignored ||
            result.outcome.is_run_time_skip()) {
            write_testcase(result, tally.display_output);
        }
    }
    if (tally.run_ending) {
        output_.write("<system-out/><system-err>" + junit_output_text(*tally.run_ending) +
                      "</system-err></testsuite></testsuites>");
    } else {
        output_.write("<system-out/><system-err/></testsuite></testsuites>");
    }
    output_.write("\n");
    results_.clear();
    return tally.succeeded();
}

// The element goes out in pieces: the captured output inside it may run to many megabytes, and
// is not copied again to join them.
void JunitReportWriter::write_testcase(const Result& result, bool display_output) {
    using Kind = TestOutcome::Kind;
    const JunitNames names = junit_names(result.desc);
    const std::string class_name = xml_attribute(names.class_name);
    const std::string test_name = xml_attribute(names.test_name);
    if (result.outcome.kind == Kind::Benchmarked) {
        output_.write(
            fmt::format("<testcase classname=\"benchmark::{}\" name=\"{}\" time=\"{}\" />",
                        class_name, test_name, shortest_decimal(result.outcome.bench.sum)));
        return;
    }
    std::string element =
        fmt::format("<testcase classname=\"{}\" name=\"{}\" time=\"{}\"", class_name, test_name,
                    shortest_decimal(seconds_of(result.duration)));
    const bool shows_output =
        !result.output.empty() && (result.outcome.kind != Kind::Ok || display_output);
    if (result.outcome.kind == Kind::Ok && !shows_output) {
        output_.write(element + "/>");
        return;
    }
    element += ">";
    if (result.outcome.kind == Kind::FailedWithMessage) {
        element += fmt::format("<failure message=\"{}\" type=\"assert\"/>",
                               xml_attribute(result.outcome.message));
    } else if (result.outcome.is_run_time_skip()) {
        element += result.desc.ignore_message
                       ? fmt::format("<skipped message=\"{}\"/>",
                                     xml_attribute(*result.desc.ignore_message))
                       : std::string("<skipped/>");
    } else if (result.outcome.ended_run()) {
        element +=
            fmt::format("<error message=\"{}\" type=\"{}\"/>",
                        xml_attribute(result.outcome.message), error_type(result.outcome.kind));
    } else if (result.outcome.kind != Kind::Ok) {
        element += fmt::format("<failure type=\"{}\"/>", failure_type(result.outcome.kind));
    }
    if (shows_output) {
        output_.write(element + "<system-out>" + std::string(kCdataOpen));
        output_.write(junit_output_inside(result.output));
        output_.write(std::string(kCdataClose) + "</system-out></testcase>");
    } else {
        output_.write(element + "</testcase>");
    }
}

}  // namespace testrun
