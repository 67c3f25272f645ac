// A test program whose tests fail in every way a failure becomes a record: a fatal check, non-fatal
// checks, several of both, an exception, a value that is not text, a check on a thread the test
// started, a check after the test had ended (late), a run-time skip, a failure the test catches
// itself. Its own main runs them as the runner's entry would, with one writer more: a double that
// gets every record (ReportWriter::test_failure) and, with FAILURE_RECORDS_OUT set, writes one
// JSON line per result to that file: the test, its outcome, and each record's fields with the
// bytes its report place points at in the test's output. Each check below carries a comment
// "// record: NAME" on its line, which the script reads for the line the record must give.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "runner/checks/failure_record.hpp"
#include "runner/run/run_loop.hpp"
#include "runner/run_report/json_writer.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/settings/command_line.hpp"
#include "testrun/failure.hpp"
#include "testrun/skip.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

using testrun::FailureRecord;
using testrun::json_string;

constexpr std::size_t kStack = 256 * 1024;

// A thread a test leaves behind to fail after the test has ended, let go by a later test.
struct LeftBehind {
    std::binary_semaphore go{0};
    std::binary_semaphore started{0};
    std::optional<testrun::Thread> thread;

    void start() {
        thread = testrun::unwrap(testrun::spawn_thread("left_behind", kStack, [this] {
            go.acquire();
            TR_CHECK_EQ(1, 2, "after its test ended");  // record: late
        }));
        started.release();
    }
    // On several threads the test that starts it may not have got that far yet: then nothing.
    void let_fail() {
        if (started.try_acquire_for(std::chrono::seconds(60))) {
            go.release();
            thread->join();
            thread.reset();
        }
    }
};

LeftBehind g_left_behind;

TR_TEST(caught_by_the_test) {
    try {
        TR_CHECK(false, "caught by the test's own handler");  // record: caught
    } catch (const testrun::Failure&) {
    }
}

TR_TEST(failures_of_keeps_its_own) {
    TR_CHECK_FAILS_WITH(TR_CHECK(false, "taken by failures_of"), "taken by failures_of");
}

TR_TEST(fatal_check) {
    TR_CHECK_EQ(1 + 1, 3);  // record: fatal
}

TR_TEST(helper_thread_fails) {
    auto helper = testrun::unwrap(testrun::spawn_thread("helper", kStack, [] {
        TR_CHECK(false, "on a helper thread");  // record: helper
    }));
    static_cast<void>(helper.join());
}

TR_TEST(late_a_leaves_a_thread) {
    g_left_behind.start();
}

TR_TEST(late_b_lets_it_fail) {
    g_left_behind.let_fail();
}

TR_TEST(non_fatal_checks) {
    TR_EXPECT(1 > 2, "the first");     // record: non-fatal first
    TR_EXPECT_EQ(3, 4, "the second");  // record: non-fatal second
}

TR_TEST(opaque_value) {
    testrun::fail_with_value(42);  // record: opaque
}

TR_TEST(passes) {}

TR_TEST(several_then_fatal) {
    TR_EXPECT(false, "non-fatal before");  // record: several non-fatal
    std::thread([] {
        TR_EXPECT(false, "non-fatal on a std::thread");  // record: several std::thread
    }).join();
    TR_CHECK(false, "fatal after");  // record: several fatal
}

TR_TEST(skips_itself) {
    testrun::skip("not on this machine");  // record: skip
}

TR_TEST(thrown_exception) {
    throw std::runtime_error("thrown by the test");
}

const char* outcome_word(const testrun::TestOutcome& outcome) {
    using Kind = testrun::TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Ok:
            return "ok";
        case Kind::Ignored:
            return "ignored";
        default:
            return outcome.is_failure() ? "failed" : "other";
    }
}

std::string json_bool(bool value) {
    return value ? "true" : "false";
}

// One record, with the bytes its report place points at in the test's output.
std::string record_json(const FailureRecord& record, std::string_view output) {
    std::string report = "null";
    if (record.report) {
        report = record.report->at <= output.size()
                     ? json_string(output.substr(record.report->at, record.report->size))
                     : "\"(past the end of the output)\"";
    }
    return fmt::format(
        "{{\"kind\": {}, \"message\": {}, \"message_is_text\": {}, \"file\": {}, \"line\": {}, "
        "\"column\": {}, \"thread\": {}, \"thread_id\": {}, \"runs_test\": {}, \"late\": {}, "
        "\"report\": {}}}",
        json_string(testrun::kind_word(record.kind)), json_string(record.message),
        json_bool(record.message_is_text), json_string(record.file), record.line, record.column,
        json_string(record.thread.name), record.thread.id, json_bool(record.thread.runs_test),
        json_bool(record.late), report);
}

// The double: keeps the records of the result to come, and writes them with it.
class RecordDump final : public testrun::ReportWriter {
  public:
    explicit RecordDump(std::FILE* out) : out_(out) {}
    ~RecordDump() override { std::fclose(out_); }
    RecordDump(const RecordDump&) = delete;
    RecordDump& operator=(const RecordDump&) = delete;

    void test_failure(const testrun::TestDescriptor& desc, const FailureRecord& failure) override {
        if (!pending_.empty() && pending_name_ != desc.name.text) {
            std::fputs("{\"error\": \"records of two tests before a result\"}\n", out_);
        }
        pending_name_ = desc.name.text;
        pending_.push_back(failure);
    }
    void test_result(const testrun::TestDescriptor& desc, const testrun::TestOutcome& outcome,
                     std::optional<testrun::Duration>, std::string_view output,
                     const testrun::RunTally&) override {
        std::string failures;
        for (const FailureRecord& record : pending_) {
            failures += (failures.empty() ? "" : ", ") + record_json(record, output);
        }
        // What a process would hand over, read back as it was written.
        const auto read_back =
            testrun::read_failure_records(testrun::write_failure_records(pending_));
        const bool round_trip = read_back && read_back.value() == pending_;
        std::fputs(fmt::format("{{\"test\": {}, \"outcome\": \"{}\", \"late\": {}, "
                               "\"round_trip\": {}, \"failures\": [{}]}}\n",
                               json_string(desc.name.text), outcome_word(outcome),
                               json_bool(outcome.late), json_bool(round_trip), failures)
                       .c_str(),
                   out_);
        std::fflush(out_);
        pending_.clear();
    }

  private:
    std::FILE* out_;
    std::string pending_name_;
    std::vector<FailureRecord> pending_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    testrun::ParseOutcome parsed = testrun::parse_command_line(args);
    auto* settings = std::get_if<testrun::RunSettings>(&parsed);
    if (settings == nullptr) {
        std::fputs("the fixture takes the options of a run only\n", stderr);
        return 2;
    }
    std::unique_ptr<testrun::ReportWriter> observer;
    if (const char* path = std::getenv("FAILURE_RECORDS_OUT")) {
        std::FILE* out = std::fopen(path, "w");
        if (out == nullptr) {
            std::perror(path);
            return 2;
        }
        observer = std::make_unique<RecordDump>(out);
    }
    bool passed = false;
    testrun::run_main_thread([&] {
        passed = testrun::run_tests(testrun::registered_tests_in_place(), *settings, nullptr,
                                    std::move(observer));
    });
    return passed ? 0 : 101;
}
