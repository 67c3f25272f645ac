/*
 * Builds a JUnit XML report, which can only be written once the run is over, because the counts
 * stand in the opening testsuite tag ahead of the test cases. run_start writes the XML
 * declaration, test_result only stores what it is given in results_, and run_end writes the suite,
 * turns each stored result that was not ignored into an element through testcase, and empties the
 * store. Text from tests first passes through xml_safe_text, and then is escaped for an attribute
 * or wrapped in CDATA sections.
 */
#include "runner/report/junit_writer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "runner/report/decimal.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Goes on searching after each match in the original text, never in what was put in, so the
// replacement may itself contain the searched text. The searched text must not be empty, or the
// search would stay in place for ever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Text of blanks alone must leave here, since the length below needs a real first position.
    // For " ab " first is 1 and the last is 2, which gives 2 characters.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Splits at the last "::", so "a::b::c" gives class "a::b" and test "c". The scan moves on two
// characters after each match, so "a:::b" splits at the first colon and gives the test ":b", where
// a search from the end would not.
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

// Splits at the first separator only: "a.md - x - y" gives class "a.md" and test "x - y".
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
    // The third byte decides, since other characters, the replacement character among them, share
    // the first two. The size test keeps that read inside the text.
    return text.substr(at, 2) == "\xEF\xBF" && at + 2 < text.size() &&
           (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

// Tab, newline and carriage return are the only characters below 0x20 that XML 1.0 allows.
bool is_forbidden_control(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string_view failure_type(TestOutcome::Kind kind) {
    return kind == TestOutcome::Kind::TimeLimitExceeded ? "timeout" : "assert";
}

}  // namespace

// Forbidden characters are replaced rather than escaped, because XML 1.0 does not accept them even
// as character references. Markup characters are left alone, so the result still needs
// xml_attribute or junit_output_text.
std::string xml_safe_text(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_forbidden_control(static_cast<unsigned char>(text[at]))) {
            out += kReplacementCharacter;
        } else if (is_noncharacter_at(text, at)) {
            out += kReplacementCharacter;
            // Skips two bytes here and the third in the loop's own step.
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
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
    // Stands after the switch so that a kind outside the named ones also gets a name.
    return {"unknown", desc.name.text};
}

// Steps in this order, each over the whole result of the one before. The last split can leave
// an empty section at the end; it is kept, since removal runs before the wrapping.
std::string junit_output_text(std::string_view captured) {
    std::string text = xml_safe_text(captured);
    // "]]>" would end the section early, so it is shared between two: "a]]>b" becomes
    // "a]]]]><![CDATA[>b". This must run before the next two steps, which put in section ends of
    // their own that must stay whole.
    text = replace_all(text, "]]>", "]]]]><![CDATA[>");
    text = replace_all(text, "<?", "<]]><![CDATA[?");
    // Newlines stand between sections as character references, so the captured output adds no raw
    // line breaks to the report.
    text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
    // Neighbouring newlines leave an empty section between them. "a\n\nb" ends up, once wrapped,
    // as <![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>.
    text = replace_all(text, "<![CDATA[]]>", "");
    return "<![CDATA[" + text + "]]>";
}

// The result is meant for a value in double quotes, so a single quote is left as it is. Pass raw
// text: an ampersand is escaped whatever follows it, so escaping twice would show. A newline is
// written as a reference because an XML parser reads a raw one in an attribute as a space.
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

// A listing writes nothing in this format.
void JunitReportWriter::list_start() {}
void JunitReportWriter::list_entry(const TestDescriptor&, std::string_view) {}
void JunitReportWriter::list_end(std::size_t, std::size_t, std::size_t) {}

void JunitReportWriter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    output_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

// Neither event writes anything, since a test case is written as one finished element in run_end.
void JunitReportWriter::test_start(const TestDescriptor&) {}
void JunitReportWriter::long_running(const TestDescriptor&) {}

// The output is only a view, so it is copied to last until run_end. A missing time is stored as
// zero. Whether output is shown is decided later, from the tally given to run_end.
void JunitReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                    std::optional<Duration> exec_time, std::string_view output,
                                    const RunTally&) {
    results_.push_back(
        Result{desc, outcome, exec_time.value_or(Duration::zero()), std::string(output)});
}

// A crash is an error, not a failure: the test never came to an end of its own. The tally
// counts it among the failed, so it is taken out of the failures here.
bool JunitReportWriter::run_end(const RunTally& tally) {
    const auto errors = static_cast<std::uint64_t>(std::count_if(
        results_.begin(), results_.end(),
        [](const Result& result) { return result.outcome.kind == TestOutcome::Kind::Crashed; }));
    output_.write("<testsuites>");
    // With 5 failed, 2 of them crashed, this writes 2 errors and 3 failures. The counts are
    // unsigned, so min keeps the subtraction from wrapping if more crashes were stored than the
    // tally has failures.
    output_.write(fmt::format(
        "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"{}\" failures=\"{}\" "
        "tests=\"{}\" skipped=\"{}\" >",
        errors, tally.failed - std::min(errors, tally.failed), tally.total, tally.ignored));
    for (const Result& result : results_) {
        // Ignored tests appear only in the skipped count.
        if (result.outcome.kind != TestOutcome::Kind::Ignored) {
            output_.write(testcase(result, tally.display_output));
        }
    }
    output_.write("<system-out/><system-err/></testsuite></testsuites>");
    output_.write("\n");
    results_.clear();
    return tally.failed == 0;
}

std::string JunitReportWriter::testcase(const Result& result, bool display_output) const {
    using Kind = TestOutcome::Kind;
    const JunitNames names = junit_names(result.desc);
    const std::string class_name = xml_attribute(names.class_name);
    const std::string test_name = xml_attribute(names.test_name);
    // A benchmark's time is the sum of its samples, not the stored duration, and its output is
    // left out.
    if (result.outcome.kind == Kind::Benchmarked) {
        return fmt::format("<testcase classname=\"benchmark::{}\" name=\"{}\" time=\"{}\" />",
                           class_name, test_name, shortest_decimal(result.outcome.bench.sum));
    }
    // The tag stays open here, because a passing test with no output to show closes it at once
    // with "/>".
    std::string element =
        fmt::format("<testcase classname=\"{}\" name=\"{}\" time=\"{}\"", class_name, test_name,
                    shortest_decimal(seconds_of(result.duration)));
    const std::string system_out =
        result.output.empty() ? std::string()
                              : "<system-out>" + junit_output_text(result.output) + "</system-out>";
    if (result.outcome.kind == Kind::Ok) {
        if (system_out.empty() || !display_output) {
            return element + "/>";
        }
        return element + ">" + system_out + "</testcase>";
    }
    // From here the test did not pass, and its output is written whatever display_output says.
    element += ">";
    if (result.outcome.kind == Kind::FailedWithMessage) {
        element += fmt::format("<failure message=\"{}\" type=\"assert\"/>",
                               xml_attribute(result.outcome.message));
    } else if (result.outcome.kind == Kind::Crashed) {
        element += fmt::format("<error message=\"{}\" type=\"crash\"/>",
                               xml_attribute(result.outcome.message));
    } else {
        // Takes the kinds left over, for which no message is written, the time limit among them.
        element += fmt::format("<failure type=\"{}\"/>", failure_type(result.outcome.kind));
    }
    return element + system_out + "</testcase>";
}

}  // namespace testrun
