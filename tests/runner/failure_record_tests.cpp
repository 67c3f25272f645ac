// A failure as a record: its text form read back unchanged and refused where malformed, the log
// that keeps the records of a test beside the failures that count against it, a record's report
// place in the capture, and the writers' event for it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/failure_record.hpp"
#include "runner/failure_report/reporter.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/tee_writer.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/fmt_rendering.hpp"
#include "testrun/testrun.hpp"

namespace {

using testrun::FailureKind;
using testrun::FailureLog;
using testrun::FailureRecord;
using testrun::ReportPlace;
using Messages = std::vector<std::string>;

FailureRecord record(FailureKind kind, std::string message) {
    FailureRecord r;
    r.kind = kind;
    r.message = std::move(message);
    r.file = "tests/runner/some_test.cpp";
    r.line = 12;
    r.column = 5;
    r.thread = {"some_test", 4242, true};
    return r;
}

std::string text_of(const std::vector<FailureRecord>& records) {
    return testrun::write_failure_records(records);
}

// Every field, every kind and flag, and texts holding what the form itself uses (spaces, line
// feeds, colons, digits) and bytes no text form likes (NUL, invalid UTF-8).
std::vector<FailureRecord> varied_records() {
    std::vector<FailureRecord> records;
    records.push_back(
        record(FailureKind::FatalCheck, "assertion `left == right` failed\n  left: 2"));
    records.back().report = ReportPlace{0, 180};
    records.push_back(record(FailureKind::NonFatalCheck, "12:34 5:x \n\n"));
    records.back().report = ReportPlace{18446744073709551615u, 0};
    records.back().late = true;
    constexpr char kOddBytes[] = "nul \0 and \xff\xfe";
    records.push_back(record(FailureKind::Thrown, std::string(kOddBytes, sizeof kOddBytes - 1)));
    records.back().thread = {"<unnamed>", 0, false};
    records.push_back(record(FailureKind::RunTimeSkip, ""));
    records.back().message_is_text = false;
    records.back().file.clear();
    records.back().line = 4294967295u;
    records.back().column = 0;
    records.back().thread.name = "a name with spaces: 3:abc";
    return records;
}

TR_TEST(failure_records_read_back_unchanged_from_their_text) {
    const std::vector<FailureRecord> records = varied_records();
    const std::vector<std::vector<FailureRecord>> cases = {{},           {records[0]}, {records[1]},
                                                           {records[2]}, {records[3]}, records};
    for (const auto& written : cases) {
        const std::string text = text_of(written);
        const auto read = testrun::read_failure_records(text);
        TR_CHECK(read.has_value(), "{}: {}", text, read ? "" : read.error());
        TR_CHECK(read.value() == written, "read back as\n{}from\n{}", text_of(read.value()), text);
    }
    TR_CHECK_EQ(text_of({records[0]}),
                "testrun failure records 1\n"
                "fatal 12 5 4242 t-- 0+180 26:tests/runner/some_test.cpp 42:assertion `left == "
                "right` failed\n  left: 2 9:some_test\n");
}

TR_TEST(failure_records_text_that_is_not_theirs_is_refused_with_where_and_what) {
    const std::string header = "testrun failure records 1\n";
    const std::string good = "fatal 1 2 3 t-- 4+5 1:f 1:m 1:t\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "not failure records"},
        {"testrun failure records 2\n" + good, "not failure records"},
        {header + "fatality 1 2 3 t-- 4+5 1:f 1:m 1:t\n", "record 1: expected a kind"},
        {header + good + "fatal 1 2 3 t-- 4+5 1:f 1:m 1:t", "record 2: expected the end of"},
        {header + "fatal x 2 3 t-- 4+5 1:f 1:m 1:t\n", "record 1: expected a line number"},
        {header + "fatal -1 2 3 t-- 4+5 1:f 1:m 1:t\n", "record 1: expected a line number"},
        {header + "fatal 4294967296 2 3 t-- 4+5 1:f 1:m 1:t\n", "expected a line number"},
        {header + "fatal 1  2 3 t-- 4+5 1:f 1:m 1:t\n", "record 1: expected a column number"},
        {header + "fatal 1 2 3 tx 4+5 1:f 1:m 1:t\n", "record 1: expected three flags"},
        {header + "fatal 1 2 3 x-- 4+5 1:f 1:m 1:t\n", "record 1: expected the flag 't' or '-'"},
        {header + "fatal 1 2 3 t-- 4-5 1:f 1:m 1:t\n", "record 1: expected a report place"},
        {header + "fatal 1 2 3 t-- -5 1:f 1:m 1:t\n", "expected a space after the report place"},
        {header + "fatal 1 2 3 t-- 4+ 1:f 1:m 1:t\n", "expected a report place's size"},
        {header + "fatal 1 2 3 t-- - 9:f 1:m 1:t\n", "expected a space after the file name"},
        {header + "fatal 1 2 3 t-- - 1:f 1:m 99:t\n", "record 1: expected a thread name of 99"},
        {header + "fatal 1 2 3 t-- - 1:f 1m 1:t\n", "record 1: expected a message"},
    };
    for (const Case& c : cases) {
        const auto read = testrun::read_failure_records(c.text);
        TR_CHECK(!read.has_value(), "read: {}", c.text);
        TR_CHECK_CONTAINS(read.error(), c.error, "text: {}", c.text);
    }
}

// A log that keeps what comes to it after it closed.
class KeepingLateOnes final : public FailureLog {
  public:
    std::vector<FailureRecord> late_ones;

  protected:
    void late(FailureRecord r) override { late_ones.push_back(std::move(r)); }
};

TR_TEST(failure_records_the_log_keeps_every_record_and_counts_only_what_fails_the_test) {
    KeepingLateOnes log;
    log.set_test_thread(4242);
    FailureRecord on_a_helper = record(FailureKind::FatalCheck, "ended a helper");
    on_a_helper.thread = {"helper", 77, false};
    log.add(record(FailureKind::NonFatalCheck, "non-fatal"), true);
    log.add(record(FailureKind::FatalCheck, "ended the test's thread"), false);
    log.add(on_a_helper, true);
    TR_CHECK_EQ(log.size(), 2u);
    TR_CHECK_EQ(log.messages(), (Messages{"non-fatal", "ended a helper"}));
    const std::vector<FailureRecord> kept = log.records();
    TR_CHECK_EQ(kept.size(), 3u);
    TR_CHECK_EQ(kept[1].message, "ended the test's thread");
    TR_CHECK(kept[0].thread.runs_test && !kept[2].thread.runs_test);

    std::size_t counted = 0;
    std::size_t handed = 0;
    log.close([&](std::size_t count, std::vector<FailureRecord>& records) {
        counted = count;
        handed = records.size();
    });
    log.add(record(FailureKind::FatalCheck, "caught after the end"), false);
    log.add(record(FailureKind::FatalCheck, "too late"), true);
    TR_CHECK_EQ(counted, 2u);
    TR_CHECK_EQ(handed, 3u);
    TR_CHECK_EQ(log.late_ones.size(), 1u);
    TR_CHECK_EQ(log.late_ones[0].message, "too late");
    TR_CHECK_EQ(log.records().size(), 3u);
}

// A body's own log (a body run inside another) hands its records to the log around it when
// it closes, and what comes later too; what counted there counts there only.
TR_TEST(failure_records_a_closed_inner_log_hands_its_records_on) {
    const auto enclosing = std::make_shared<FailureLog>();
    FailureLog inner;
    inner.add(record(FailureKind::NonFatalCheck, "inner's own"), true);
    inner.close_into(enclosing, true);
    inner.add(record(FailureKind::Thrown, "reported after it closed"), false);
    inner.add(record(FailureKind::FatalCheck, "too late for the inner one"), true);
    TR_CHECK_EQ(enclosing->messages(), Messages{"too late for the inner one"});
    std::vector<std::string> messages;
    for (const FailureRecord& r : enclosing->records()) {
        messages.push_back(r.message);
    }
    TR_CHECK_EQ(messages, (Messages{"inner's own", "reported after it closed",
                                    "too late for the inner one"}));
}

// On this thread, with its log and capture in place of the test's, for as long as it lives.
class OwnLogAndCapture {
  public:
    OwnLogAndCapture(std::shared_ptr<FailureLog> log, testrun::CaptureHandle capture)
        : log_(testrun::set_current_failure_log(std::move(log))),
          capture_(testrun::set_current_capture(std::move(capture))) {}
    ~OwnLogAndCapture() {
        testrun::set_current_capture(std::move(capture_));
        testrun::set_current_failure_log(std::move(log_));
    }
    OwnLogAndCapture(const OwnLogAndCapture&) = delete;
    OwnLogAndCapture& operator=(const OwnLogAndCapture&) = delete;

  private:
    testrun::FailureLogHandle log_;
    testrun::CaptureHandle capture_;
};

// The place a record gives holds the report while the capture keeps it there; once the capture
// leaves bytes out (past its limit the oldest bytes of its end go), the check says so, and a
// completion's record then carries no place rather than a wrong one.
TR_TEST(failure_records_a_report_place_holds_until_the_capture_leaves_bytes_out) {
    const auto log = std::make_shared<FailureLog>();
    const auto capture = std::make_shared<testrun::OutputCapture>(2000);
    {
        const OwnLogAndCapture own(log, capture);
        testrun::print(std::string(1100, 'a'));
        // Without a backtrace part, whatever TESTRUN_BACKTRACE says: the report stays small.
        testrun::catch_failure([] {
            testrun::fail(testrun::FailurePayload::text("its place"), testrun::Location::current(),
                          true);
        });
    }
    const std::vector<FailureRecord> records = log->records();
    TR_CHECK_EQ(records.size(), 1u);
    const FailureRecord& fatal = records[0];
    TR_CHECK(fatal.report.has_value());
    TR_CHECK_EQ(fatal.report->at, 1100u);
    const std::string output = capture->contents();
    TR_CHECK_EQ(output.substr(fatal.report->at, fatal.report->size), output.substr(1100));
    TR_CHECK(output.substr(1100).starts_with("\nthread '"));
    TR_CHECK(testrun::report_stands_at(output, fatal));

    capture->append(std::string(100, 'b'));
    TR_CHECK(testrun::report_stands_at(capture->contents(), fatal));
    capture->append(std::string(900, 'c'));
    TR_CHECK(!testrun::report_stands_at(capture->contents(), fatal));
    TR_CHECK(!testrun::report_stands_at(output.substr(0, output.size() - 1), fatal));
}

// The writers' event: the records of a completion, in order, before its result; the tee hands
// them to both of its writers.
class RecordingWriter final : public testrun::ReportWriter {
  public:
    explicit RecordingWriter(std::vector<std::string>& events) : events_(events) {}
    void test_failure(const testrun::TestDescriptor& desc, const FailureRecord& r) override {
        events_.push_back(desc.name.text + ": " + r.message);
    }
    void test_result(const testrun::TestDescriptor& desc, const testrun::TestOutcome&,
                     std::optional<testrun::Duration>, std::string_view,
                     const testrun::RunTally&) override {
        events_.push_back(desc.name.text + " ended");
    }

  private:
    std::vector<std::string>& events_;
};

TR_TEST(failure_records_reach_each_writer_before_the_result_they_belong_to) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    const auto tee = testrun::make_tee_writer(std::make_unique<RecordingWriter>(first),
                                              std::make_unique<RecordingWriter>(second));
    testrun::TestCompletion completion;
    completion.desc.name.text = "t";
    completion.outcome = testrun::TestOutcome::failed();
    completion.failures = {record(FailureKind::NonFatalCheck, "one"),
                           record(FailureKind::FatalCheck, "two")};
    testrun::report_completion(*tee, completion, testrun::RunTally{});
    TR_CHECK_EQ(first, (Messages{"t: one", "t: two", "t ended"}));
    TR_CHECK_EQ(second, first);
}

}  // namespace
