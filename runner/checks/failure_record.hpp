#pragma once
// A failure as a record of its own: what became of a check that did not hold, an exception a
// boundary caught or a run-time skip, with the place of its report in the test's captured output.
// A record is made where the failure is reported (failure.cpp), kept in the log of the test under
// way (failure_log.hpp) and sent with the test's completion, from which every report writer gets
// it as an event of its own beside the output. Records also travel as text (write and read
// below), so that a process that ran a test can hand its failures to the one that reports it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/expected.hpp"

namespace testrun {

enum class FailureKind : std::uint8_t {
    // A failed check or an explicit failure that unwound its thread (TR_REQUIRE, TR_FAIL, fail).
    FatalCheck,
    // A failed non-fatal check (TR_CHECK, add_failure): the thread went on.
    NonFatalCheck,
    // An exception other than a failure, reported where a boundary caught it.
    Thrown,
    // The test ended itself as it ran (testrun::skip): no failure, and no report in the output.
    // Its test is ignored, as one marked ignored is, but it ran.
    RunTimeSkip,
};

// Where a report stands in its test's captured output: `size` bytes from byte `at`.
struct ReportPlace {
    std::size_t at = 0;
    std::size_t size = 0;

    bool operator==(const ReportPlace&) const = default;
};

struct FailureThread {
    std::string name;        // as the report names it: the thread's own, "main" or "<unnamed>"
    std::uint64_t id = 0;    // the operating system's, as the report shows it; 0 where unknown
    bool runs_test = false;  // the test's own thread, not one the test started

    bool operator==(const FailureThread&) const = default;
};

struct FailureRecord {
    FailureKind kind = FailureKind::FatalCheck;
    // As the report shows it: the failure's text, or the placeholder for a value that is not
    // text. For a run-time skip, its reason.
    std::string message;
    // False for a value that is not text (the message is then the placeholder), and for a skip
    // that gave no reason (the message is then empty).
    bool message_is_text = true;
    std::string file;  // as recorded at build time; empty where unknown
    unsigned line = 0;
    unsigned column = 0;
    FailureThread thread;
    // None where the report went elsewhere (output capture off: standard error), where there is
    // none (a skip), or where the capture has since left it out (past its limit, which keeps the
    // start and the end of a test's output).
    std::optional<ReportPlace> report;
    // It came after its test's completion had been sent (from a thread the test started, or
    // from the test's own thread as it ended): the result it comes with fails the test, and
    // replaces the test's earlier result where that one was reported already.
    bool late = false;

    bool operator==(const FailureRecord&) const = default;
};

// "fatal", "non-fatal", "thrown", "skip".
std::string_view kind_word(FailureKind kind) noexcept;

// The records as text that read_failure_records takes back unchanged, whatever bytes their texts
// hold: a first line "testrun failure records 1", then one line per record,
//
//   {kind} {line} {column} {thread id} {flags} {report} {file} {message} {thread name}
//
// kind as kind_word gives it; flags three characters, 't' or '-' (the test's own thread), 'x' or
// '-' (message not text), 'l' or '-' (late); report "{at}+{size}" or "-"; each text as its byte
// count, ':' and its bytes; numbers in decimal.
std::string write_failure_records(std::span<const FailureRecord> records);

// The records of a text from write_failure_records, or what is wrong with it, where it is.
Expected<std::vector<FailureRecord>, std::string> read_failure_records(std::string_view text);

}  // namespace testrun
