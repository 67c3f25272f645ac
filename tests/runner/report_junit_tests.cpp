// The JUnit document: names by test kind, the character-data conversion, attribute escaping,
// characters XML forbids, and the document for every outcome.

#include <string>

#include "runner/run_report/junit_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

using namespace report_doubles;
using testrun::JunitReportWriter;
using testrun::RunTally;
using testrun::TestKind;
using testrun::TestOutcome;

namespace {

// Checks the JUnit writer from its parts up to whole documents: first the functions that derive
// names and make text fit for XML, then the writer with a string sink. The writer sends only the
// declaration at the start of a run and holds the results back until run_end, which writes the
// suite head with its counts, the test cases and the closing tags. The document tests therefore
// look at the text after run_end and compare it with strings built around these two constants.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kSuiteEnd = "<system-out/><system-err/></testsuite></testsuites>\n";

}  // namespace

TR_TEST(report_junit_names_by_kind) {
    struct Case {
        const char* name;
        TestKind kind;
        const char* class_name;
        const char* test_name;
    };
    // A unit name is cut at "::" from left to right and its last piece is the test, so "a:::b"
    // gives "a" and ":b", not "a:" and "b". Without a separator the class is "root". Integration
    // and unknown tests keep the whole name and take their class from the kind. Doc names split at
    // the first dash only, with the spaces around both parts trimmed, and fall back to the class
    // "doc".
    const Case cases[] = {
        {"a::b::c", TestKind::Unit, "a::b", "c"},
        {"plain", TestKind::Unit, "root", "plain"},
        {"a:::b", TestKind::Unit, "a", ":b"},
        {"x::y", TestKind::Integration, "integration", "x::y"},
        {"x::y", TestKind::Unknown, "unknown", "x::y"},
        {" src/lib.rs  -  frob (line 3) ", TestKind::Doc, "src/lib.rs", "frob (line 3)"},
        {"src/a.rs - m - f (line 9)", TestKind::Doc, "src/a.rs", "m - f (line 9)"},
        {" lonely ", TestKind::Doc, "doc", "lonely"},
    };
    for (const Case& c : cases) {
        const testrun::JunitNames names = testrun::junit_names(test_named(c.name, c.kind));
        TR_CHECK_EQ(names.class_name, std::string(c.class_name), "name {}", c.name);
        TR_CHECK_EQ(names.test_name, std::string(c.test_name), "name {}", c.name);
    }
}

TR_TEST(report_junit_output_becomes_one_line_of_cdata) {
    // A newline closes the section, is written as &#xA; and opens a new one; consecutive newlines
    // share one gap, but a newline at either end leaves an empty section there. "]]>" would end
    // the section early, so it is divided after "]]": "a]]>b" becomes one section holding "a]]"
    // and another holding ">b". "<?" is divided in the same way.
    const std::pair<const char*, const char*> cases[] = {
        {"", "<![CDATA[]]>"},
        {"plain", "<![CDATA[plain]]>"},
        {"a]]>b\n", "<![CDATA[a]]]]><![CDATA[>b]]>&#xA;<![CDATA[]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"<?x", "<![CDATA[<]]><![CDATA[?x]]>"},
        {"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
    };
    for (const auto& [input, expected] : cases) {
        TR_CHECK_EQ(testrun::junit_output_text(input), std::string(expected));
    }
}

TR_TEST(report_junit_forbidden_characters_become_replacement_characters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The first literal is written in two pieces because b is a hex digit and "\x00b" would be
    // read as the single character 0x0b; the length 3 keeps the NUL inside the string. Tab,
    // newline, carriage return and DEL stay, while U+FFFE and U+FFFF are replaced although they
    // are valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a\x00"
                     "b",
                     3),
         "a" + fffd + "b"},
        {"\x01\x08\x0b\x0c\x1b\x1f", fffd + fffd + fffd + fffd + fffd + fffd},
        {"\t\n\r\x7f", "\t\n\r\x7f"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},
        {"\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"bad\xff", "bad" + fffd},
    };
    for (const auto& [input, expected] : cases) {
        TR_CHECK_EQ(testrun::xml_safe_text(input), expected);
    }
    // Both conversions replace forbidden characters themselves. Only the escape byte of a colour
    // sequence is lost; "[31m" remains as plain text.
    TR_CHECK_EQ(testrun::junit_output_text("\x1b[31m"), "<![CDATA[" + fffd + "[31m]]>");
    TR_CHECK_EQ(testrun::xml_attribute("bell\x07"), "bell" + fffd);
}

TR_TEST(report_junit_attribute_escaping) {
    // The newline has to be a character reference, since an XML parser turns a literal one in an
    // attribute into a space. The apostrophe can stay because the attributes are in double quotes.
    TR_CHECK_EQ(testrun::xml_attribute("a&b<c>\"d\"\ne'f"),
                std::string("a&amp;b&lt;c>&quot;d&quot;&#xA;e'f"));
}

TR_TEST(report_junit_document_for_one_passing_integration_test) {
    std::string text;
    JunitReportWriter writer(string_output(text));
    writer.run_start(1, std::nullopt);
    TR_CHECK_EQ(text, std::string(kDeclaration));
    const auto desc =
        test_named("stream_and_hook_check_deliver_exactly_once", TestKind::Integration);
    writer.test_start(desc);
    writer.test_result(desc, TestOutcome::ok(), std::nullopt, "", RunTally{});
    // Still only the declaration: the suite head carries the totals and precedes the test cases,
    // so a result cannot be written when it arrives.
    TR_CHECK_EQ(text, std::string(kDeclaration));
    RunTally tally;
    tally.total = 1;
    tally.passed = 1;
    TR_CHECK(writer.run_end(tally));
    TR_CHECK_EQ(text,
                std::string(kDeclaration) +
                    "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
                    "failures=\"0\" tests=\"1\" skipped=\"0\" ><testcase classname=\"integration\" "
                    "name=\"stream_and_hook_check_deliver_exactly_once\" time=\"0\"/>" +
                    kSuiteEnd);
}

TR_TEST(report_junit_document_for_every_outcome) {
    std::string text;
    JunitReportWriter writer(string_output(text));
    writer.run_start(8, std::nullopt);
    const RunTally during;
    writer.test_result(test_named("quiet"), TestOutcome::ok(), 500ms, "", during);
    writer.test_result(test_named("loud"), TestOutcome::ok(), std::nullopt, "hi\n", during);
    writer.test_result(test_named("m::bad"), TestOutcome::failed(), 1500us, "boom", during);
    writer.test_result(test_named("nopanic"),
                       TestOutcome::failed_with_message("said \"no\"\nand <left>"), std::nullopt,
                       "", during);
    writer.test_result(test_named("slow"), TestOutcome::time_limit_exceeded(), 2s, "", during);
    writer.test_result(test_named("hit"), TestOutcome::crashed("crashed: SIGSEGV on 'hit'"),
                       std::nullopt, "last\n", during);
    writer.test_result(test_named("lazy"), TestOutcome::ignored(), std::nullopt, "", during);
    // The time of a benchmark is the fourth sample value, 12.5, and its class gets the prefix
    // "benchmark::".
    writer.test_result(test_named("b"),
                       TestOutcome::benchmarked(testrun::BenchSamples{2, 1, 3, 12.5, 0}),
                       std::nullopt, "", during);
    RunTally tally;
    tally.total = 8;
    // Counts bad, nopanic, slow and hit. The crash of hit is taken out and shown as an error, so
    // the head has failures 4 - 1 = 3 and errors 1. The ignored test appears only in the skipped
    // count and has no test case.
    tally.failed = 4;
    tally.ignored = 1;
    const std::string cases =
        "<testcase classname=\"root\" name=\"quiet\" time=\"0.5\"/>"
        "<testcase classname=\"root\" name=\"loud\" time=\"0\"/>"
        "<testcase classname=\"m\" name=\"bad\" time=\"0.0015\"><failure type=\"assert\"/>"
        "<system-out><![CDATA[boom]]></system-out></testcase>"
        "<testcase classname=\"root\" name=\"nopanic\" time=\"0\"><failure message=\"said "
        "&quot;no&quot;&#xA;and &lt;left>\" type=\"assert\"/></testcase>"
        "<testcase classname=\"root\" name=\"slow\" time=\"2\"><failure type=\"timeout\"/>"
        "</testcase>"
        "<testcase classname=\"root\" name=\"hit\" time=\"0\"><error message=\"crashed: SIGSEGV "
        "on 'hit'\" type=\"crash\"/><system-out><![CDATA[last]]>&#xA;<![CDATA[]]></system-out>"
        "</testcase>"
        "<testcase classname=\"benchmark::root\" name=\"b\" time=\"12.5\" />";
    // The crash is an error: the suite's failures leave it out.
    const std::string head = std::string(kDeclaration) +
                             "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
                             "errors=\"1\" failures=\"3\" tests=\"8\" skipped=\"1\" >";
    TR_CHECK(!writer.run_end(tally));
    TR_CHECK_EQ(text, head + cases + kSuiteEnd);
}

TR_TEST(report_junit_shows_passing_output_only_with_display_output) {
    std::string text;
    JunitReportWriter writer(string_output(text));
    // One tally serves both calls below. Nothing calls run_start, so the text has no declaration
    // and is searched rather than compared whole.
    RunTally tally;
    tally.display_output = true;
    writer.test_result(test_named("loud"), TestOutcome::ok(), std::nullopt, "hi\n", tally);
    writer.run_end(tally);
    TR_CHECK_NE(text.find("<testcase classname=\"root\" name=\"loud\" time=\"0\"><system-out>"
                          "<![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase>"),
                std::string::npos, "{}", text);

    // The result list is emptied by the end of the run.
    text.clear();
    writer.run_end(tally);
    TR_CHECK_EQ(text.find("<testcase"), std::string::npos, "{}", text);
}

TR_TEST(report_junit_write_error_leaves_the_document_incomplete) {
    std::string text;
    // The declaration is 38 bytes and "<testsuites>" is 12, so the sink is full exactly after the
    // opening tag. The next byte makes run_end throw instead of returning a result, and no closing
    // tags follow.
    JunitReportWriter writer(testrun::ReportOutput(std::make_unique<FullSink>(text, 50)));
    writer.run_start(0, std::nullopt);
    TR_CHECK(io_error_of([&] { writer.run_end(RunTally{}); }));
    TR_CHECK_EQ(text, std::string(kDeclaration) + "<testsuites>");
}
