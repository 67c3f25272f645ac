// Failure reports and the message forms of the check kinds.

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <stdexcept>
#include "runner/failure_report/reporter.hpp"
#include "testrun/capture.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"
#include "testrun/failure.hpp"
#include "testrun/io_error.hpp"
#include "testrun/poison_mutex.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"
#include "tests/runner/os_errors.hpp"

namespace {

using testrun::CaptureHandle;
using testrun::Expected;
using testrun::IoError;
using testrun::Unexpected;

// The report of the failure that ends `body`.
std::string captured_report(const std::function<void()>& body) {
    // `failures_of` runs the body and hands back what failed in it, so a failure meant to happen
    // does not end the calling test. `ended` is true only if a failure cut the body short; without
    // the check below, a case whose check wrongly passed would go on with a report that holds no
    // such failure.
    const testrun::CaughtFailures caught = testrun::failures_of(body);
    TR_CHECK(caught.ended, "the body did not fail");
    return caught.reports;
}

// The message part of a report: the text between the "panicked at" line and the end (any
// backtrace hint removed).
std::string message_of(const std::string& report) {
    // The search for the colon and line feed starts at " panicked at ", past the thread's name,
    // and finds the end of the location. Adding 2 steps over both characters, so `rest` begins
    // with the message's first byte.
    const std::size_t head_end = report.find(":\n", report.find(" panicked at "));
    std::string rest = report.substr(head_end + 2);
    // The pattern begins with the line feed that ends the message, and `hint + 1` keeps that byte.
    // "x is 5\nnote: run with ..." becomes "x is 5\n", the same form as a report without a hint,
    // so the checks below hold for both.
    const std::size_t hint = rest.find("\nnote: run with `TESTRUN_BACKTRACE=1`");
    if (hint != std::string::npos) {
        rest.erase(hint + 1);
    }
    TR_CHECK(!rest.empty());
    TR_CHECK_EQ(rest.back(), '\n');
    // Only the one line feed the report adds is dropped. A message that ends in its own, such as
    // "first\nsecond\n", keeps it, and the multi-line case depends on that.
    rest.pop_back();
    return rest;
}

// One row of a table of failures: `check` must fail when called, `expected` is the whole message
// it must leave, and `what` only labels the row when a comparison fails.
struct MessageCase {
    const char* what;
    std::function<void()> check;
    std::string expected;
};

// Each row is run through `captured_report` and `message_of`, so the forms are compared as they
// stand in a printed report. A message given to a condition check replaces the "assertion failed"
// text, while one given to an equality check is put after the headline and the two values stay.
TR_TEST(failure_check_kinds_have_their_message_forms) {
    const std::string text = "a\"b";
    const std::optional<int> none;
    // The error code and its text come from the helper rather than being written out, and the
    // expected string is formatted from the same two values, so the row does not depend on one
    // system's wording.
    const os_errors::Example not_found = os_errors::not_found();
    const MessageCase cases[] = {
        {"condition", [] { TR_CHECK(1 + 1 == 3); }, "assertion failed: 1 + 1 == 3"},
        {"condition with message", [] { TR_CHECK(false, "x is {}", 5); }, "x is 5"},
        {"equality", [] { TR_CHECK_EQ(2 + 2, 5); },
         "assertion `left == right` failed\n  left: 4\n right: 5"},
        {"equality with message",
         [] { TR_CHECK_EQ(1u, 2, "send must exit 0; stderr: {}", "oops"); },
         "assertion `left == right` failed: send must exit 0; stderr: oops\n  left: 1\n right: 2"},
        {"inequality of texts", [&] { TR_CHECK_NE(text, std::string("a\"b")); },
         "assertion `left != right` failed\n  left: \"a\\\"b\"\n right: \"a\\\"b\""},
        {"pattern", [] { TR_CHECK_MATCHES(std::string("abc"), "^x+$"); },
         "assertion `left matches right` failed\n  left: \"abc\"\n right: \"^x+$\""},
        {"error result with expectation",
         [&] {
             // `expect` puts the caller's text before the rendered error. For the empty optional
             // further down there is no error to render, so the caller's text is the whole
             // message.
             testrun::expect(
                 Expected<int, IoError>(Unexpected(IoError::from_os_error(not_found.code))),
                 "spawn hook-check failed");
         },
         fmt::format("spawn hook-check failed: Os {{ code: {}, kind: NotFound, message: \"{}\" }}",
                     not_found.code, not_found.message)},
        {"error result",
         [] {
             // `unwrap` has no text from the caller, so the fixed `kUnwrapErrorText` takes its
             // place before the error. An error made from a kind alone has no system code and
             // renders as `Kind(InvalidData)`.
             testrun::unwrap(Expected<int, IoError>(
                 Unexpected(IoError::from_kind(testrun::IoErrorKind::InvalidData))));
         },
         std::string(testrun::kUnwrapErrorText) + ": Kind(InvalidData)"},
        {"empty optional with expectation",
         [&] { testrun::expect(std::optional<int>(none), "stream child stdout missing"); },
         "stream child stdout missing"},
        {"empty optional", [&] { testrun::unwrap(std::optional<int>(none)); },
         testrun::kUnwrapEmptyText},
        {"explicit", [] { TR_FAIL("gave up after {} tries", 3); }, "gave up after 3 tries"},
        {"multi-line message as written", [] { TR_FAIL("first\nsecond\n"); }, "first\nsecond\n"},
        {"opaque value", [] { testrun::fail_with_value(42); }, testrun::kOpaquePayloadText},
    };
    for (const MessageCase& c : cases) {
        TR_CHECK_EQ(message_of(captured_report(c.check)), c.expected, "case: {}", c.what);
    }
}

TR_TEST(failure_report_names_thread_id_and_location) {
    // The failing check must stay on the line directly below this one, as the expected location is
    // counted from here. A line put between the two makes the test fail.
    const int line = __LINE__ + 1;
    const std::string report = captured_report([] { TR_CHECK(false); });
    // The expected head stops after the line number's colon, so the column is left unchecked. Name
    // and id are those of the calling thread, which means the body has to run on this thread and
    // not on a helper.
    const std::string head =
        fmt::format("\nthread '{}' ({}) panicked at tests/runner/failure_tests.cpp:{}:",
                    testrun::thread_report_name(), testrun::current_thread_id(), line);
    TR_CHECK_EQ(report.substr(0, head.size()), head);
}

// Two threads fail 50 times each at the same time, each with its own capture. Every report must
// arrive in one piece and in the capture of the thread that failed.
TR_TEST(failure_reports_of_two_threads_land_whole_in_their_own_captures) {
    constexpr int kRounds = 50;
    auto first = std::make_shared<testrun::OutputCapture>();
    auto second = std::make_shared<testrun::OutputCapture>();
    auto fail_often = [](const char* who) {
        for (int i = 0; i < kRounds; ++i) {
            // The failure is caught inside the loop, so the thread goes on to its next round
            // instead of ending at the first one.
            testrun::catch_failure([&] { TR_FAIL("{} failed\nsecond line of {}", who, who); });
        }
    };
    // A spawned thread takes over the capture that is current where it is started. The order
    // matters: set `first`, start alpha, set `second`, start beta. Setting both before the first
    // start would send both threads to `second`.
    CaptureHandle previous = testrun::set_current_capture(first);
    auto a = testrun::unwrap(
        testrun::spawn_thread("alpha", testrun::kDefaultStackSize, [&] { fail_often("alpha"); }));
    testrun::set_current_capture(second);
    auto b = testrun::unwrap(
        testrun::spawn_thread("beta", testrun::kDefaultStackSize, [&] { fail_often("beta"); }));
    // Put back before the joins, so that failures of the checks below are reported to the test's
    // own capture and not to one of the two under test.
    testrun::set_current_capture(previous);
    a.join();
    b.join();
    for (const auto& [capture, name] : {std::pair{first, "alpha"}, std::pair{second, "beta"}}) {
        std::string text = capture->contents();
        const std::string hint =
            "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";
        if (const std::size_t at = text.find(hint); at != std::string::npos) {
            text.erase(at, hint.size());
        }
        std::string expected;
        for (int i = 0; i < kRounds; ++i) {
            expected += fmt::format("\nthread '{}' (", name);
        }
        std::size_t reports = 0;
        // A report starts with a line feed before "thread '", and the next search begins one byte
        // further on so that the same start is not found twice.
        for (std::size_t at = text.find("\nthread '"); at != std::string::npos;
             at = text.find("\nthread '", at + 1)) {
            // From the inside out, the three searches find the end of the head line, of the
            // "failed" line and of the "second line" line. The cut therefore covers exactly one
            // report when nothing has been written in between.
            const std::size_t end =
                text.find('\n', text.find('\n', text.find('\n', at + 1) + 1) + 1);
            const std::string one = text.substr(at, end - at + 1);
            TR_CHECK_MATCHES(one,
                             "^\nthread '(alpha|beta)' \\(\\d+\\) panicked at "
                             "[^\n]+:\n(alpha|beta) failed\nsecond line of (alpha|beta)\n$");
            // The pattern above accepts either name in each place, so alpha's head over beta's
            // message would pass it. This check demands the capture's own name and rules out the
            // other. The name is turned into a `std::string` so that texts are compared, not
            // pointers.
            TR_CHECK(
                one.find(name) != std::string::npos &&
                    one.find(name == std::string("alpha") ? "beta" : "alpha") == std::string::npos,
                "a report of the other thread landed here: {}", one);
            ++reports;
        }
        // The checks in the loop only see reports that were found; the count shows that none of
        // the 50 was lost.
        TR_CHECK_EQ(reports, kRounds);
    }
}

TR_TEST(failure_poisoned_lock_renders_as_poison_error) {
    testrun::PoisonMutex<int> lock(7);
    // The guard lives inside the body, so it is destroyed while the failure unwinds, and that is
    // what poisons the lock. The failure itself stops at `catch_failure`, and the test goes on.
    testrun::catch_failure([&] {
        auto guard = testrun::unwrap(lock.lock());
        TR_FAIL("failing while holding the lock");
    });
    TR_CHECK(lock.is_poisoned());
    // Locking a poisoned mutex gives an error instead of a guard, so `expect` fails and renders
    // that error after its own text.
    const std::string report =
        captured_report([&] { testrun::expect(lock.lock(), "buffer lock"); });
    TR_CHECK_EQ(message_of(report), std::string("buffer lock: ") + testrun::kPoisonErrorRendering);
}

TR_TEST(failure_lock_released_normally_is_not_poisoned) {
    testrun::PoisonMutex<int> lock(1);
    {
        // The inner block ends the guard's life with no failure under way. The lock must be free
        // again before it is taken a second time below, where the stored 2 shows that the value
        // was kept.
        auto guard = testrun::unwrap(lock.lock());
        *guard = 2;
    }
    TR_CHECK(!lock.is_poisoned());
    TR_CHECK_EQ(*testrun::unwrap(lock.lock()), 2);
}

// An exception whose what() gives no text.
struct Speechless : std::exception {
    // A `std::string` must not be built from a null pointer, so the reporter needs a text of its
    // own here; the expected one names the exception's type.
    const char* what() const noexcept override { return nullptr; }
};

// A writable array, because a string literal is const and the case has to throw a plain `char*`.
// It has static storage, so the thrown pointer stays valid after the body has been left.
char g_disk_full[] = "disk full";

// A std::exception shows its what(), a thrown text the text, anything else the placeholder.
TR_TEST(failure_foreign_exceptions_are_reported_at_the_boundary) {
    const MessageCase cases[] = {
        {"a std::exception", [] { throw std::runtime_error("boom"); }, "boom"},
        {"a std::string", [] { throw std::string("disk full"); }, "disk full"},
        {"a literal", [] { throw "disk full"; }, "disk full"},
        {"a char pointer", [] { throw static_cast<char*>(g_disk_full); }, "disk full"},
        {"a null char pointer", [] { throw static_cast<const char*>(nullptr); },
         "a null const char* was thrown"},
        {"a null what()", [] { throw Speechless(); },
         "an exception of type (anonymous namespace)::Speechless whose what() is null"},
        {"an int", [] { throw 42; }, testrun::kOpaquePayloadText},
    };
    for (const MessageCase& c : cases) {
        // Each body is run twice, once for its printed report and once through `failure_message`,
        // and both ways must give the same text.
        TR_EXPECT_EQ(message_of(captured_report(c.check)), c.expected, "case: {}", c.what);
        TR_EXPECT_EQ(testrun::failure_message(c.check), c.expected, "case: {}", c.what);
    }
}

// A test's should-panic text is looked for in a thrown text as in any failure's message.
TR_TEST(failure_thrown_text_meets_a_should_panic_text, testrun::should_panic("disk full")) {
    // The marked text stands in the middle of this one, so the test passes only if a part of the
    // message is enough for a match.
    throw std::string("the disk full of logs");
}

// The failing thread fails the code that started it, here failures_of's body, whatever that
// does with the thread's handle.
TR_TEST(failure_thread_join_tells_whether_the_thread_failed) {
    // Both flags start as the opposite of what is expected, so a body that never reaches the joins
    // cannot pass the checks at the end.
    bool failing_failed = false;
    bool passing_failed = true;
    const testrun::CaughtFailures caught = testrun::failures_of([&] {
        auto quiet = std::make_shared<testrun::OutputCapture>();
        CaptureHandle previous = testrun::set_current_capture(quiet);
        auto failing = testrun::unwrap(
            testrun::spawn_thread("failing", testrun::kDefaultStackSize, [] { TR_FAIL("no"); }));
        auto passing =
            testrun::unwrap(testrun::spawn_thread("passing", testrun::kDefaultStackSize, [] {}));
        // Both threads have been started by now and hold `quiet` themselves. Putting the old
        // capture back here does not change where the failing thread's report goes, which the
        // check on `quiet` confirms.
        testrun::set_current_capture(previous);
        failing_failed = failing.join();
        passing_failed = passing.join();
        TR_CHECK_NE(quiet->contents().find("thread 'failing'"), std::string::npos,
                    "the report went to the inherited capture");
    });
    TR_CHECK(failing_failed);
    TR_CHECK(!passing_failed);
    // The thread's failure is in `messages` although `ended` is false: it counts against the body
    // that started the thread without cutting that body short.
    TR_CHECK(!caught.ended, "the body itself went on to its end");
    TR_CHECK_EQ(caught.messages, std::vector<std::string>{"no"});
}

// A thread that ends with a capture in place, inherited or set by its own code, lets go of it:
// the capture is the test's, and holding it would keep the test's output alive.
TR_TEST(failure_threads_let_go_of_their_capture_when_they_end) {
    using Start = void (*)(const std::function<void()>&);
    struct Case {
        const char* what;
        Start start;
        bool inherit;
    };
    // Both ways of starting join before they return, so the thread is over and its hold on the
    // capture can be judged as soon as `start` comes back.
    const Start plain = [](const std::function<void()>& body) { std::thread(body).join(); };
    const Start runner = [](const std::function<void()>& body) {
        TR_CHECK(!testrun::unwrap(testrun::spawn_thread("holder", 64 * 1024, body)).join());
    };
    const Case cases[] = {
        {"a plain thread that sets one", plain, false},
        {"a runner thread that sets one", runner, false},
        {"a runner thread that inherits one", runner, true},
    };
    for (const Case& c : cases) {
        const auto held = std::make_shared<testrun::OutputCapture>();
        // With `inherit` the capture is set here, before the thread starts, and the thread takes
        // it over. Otherwise null is set, so the thread has nothing to inherit and `held` can
        // reach it only through its own call.
        const CaptureHandle previous = testrun::set_current_capture(c.inherit ? held : nullptr);
        c.start([&] {
            if (!c.inherit) {
                // The thread does not put an earlier capture back before it ends. That is the
                // point of the case: the reference has to go with the thread.
                testrun::set_current_capture(held);
            }
            testrun::print("kept\n");
        });
        // This thread's own reference must go before the count is read, or the inheriting case
        // would see 2 where 1 is expected.
        testrun::set_current_capture(previous);
        TR_CHECK_EQ(held->contents(), "kept\n", "{}", c.what);
        // The one owner left is the local `held`. A higher count means that an ended thread still
        // holds the capture.
        TR_CHECK_EQ(held.use_count(), 1, "{}", c.what);
    }
}

// A failure caught and kept, as code that hands it on elsewhere does.
std::exception_ptr failure_kept() {
    try {
        TR_FAIL("kept");
    } catch (...) {
        // The returned pointer keeps the exception object alive after the handler ends, so the
        // failure still counts as in flight in the caller until the last such pointer is gone.
        return std::current_exception();
    }
}

// Every way test code can catch a failure and let it go; the failure is over once it is gone.
TR_TEST(failure_is_in_flight_until_let_go_wherever_it_was_caught) {
    auto quiet = std::make_shared<testrun::OutputCapture>();
    CaptureHandle previous = testrun::set_current_capture(quiet);
    struct Case {
        const char* what;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"caught by reference",
         [] {
             try {
                 TR_FAIL("one");
             } catch (const testrun::Failure&) {
                 // The handler has not ended, so the exception object still exists and the count
                 // is 1, not yet 0.
                 TR_CHECK_EQ(testrun::failures_in_flight(), 1);
             }
         }},
        {"caught by value and rethrown to an outer catch-all",
         [] {
             try {
                 try {
                     TR_FAIL("one");
                 } catch (testrun::Failure copy) {
                     // `throw;` passes on the original exception, not `copy`. Two objects exist
                     // for a while, and the count must still be back at 0 once both are gone.
                     throw;
                 }
             } catch (...) {
             }
         }},
        {"kept in an exception_ptr, then released",
         [] {
             const std::exception_ptr kept = failure_kept();
             TR_CHECK_EQ(testrun::failures_in_flight(), 1);
         }},
        {"handed to another thread that lets go of it",
         [] { std::thread([owned = failure_kept()]() mutable { owned = nullptr; }).join(); }},
        {"caught by the boundary", [] { testrun::catch_failure([] { TR_FAIL("one"); }); }},
    };
    for (const Case& c : cases) {
        // Checked before each body as well, so that a count left over from elsewhere is not blamed
        // on this case.
        TR_CHECK_EQ(testrun::failures_in_flight(), 0, "before: {}", c.what);
        c.body();
        TR_CHECK_EQ(testrun::failures_in_flight(), 0, "after: {}", c.what);
    }
    testrun::set_current_capture(previous);
}

// A failure while another is being handled (raised in its handler) counts as a second one and
// gets every frame; one after a failure that is over does not.
TR_TEST(failure_during_another_shows_a_full_backtrace) {
    std::string during;
    std::string after;
    auto quiet = std::make_shared<testrun::OutputCapture>();
    CaptureHandle previous = testrun::set_current_capture(quiet);
    try {
        TR_FAIL("first");
    } catch (const testrun::Failure&) {
        // Called inside the handler, while "first" is still alive; that makes this failure the
        // second one in flight. Moved below the handler, it would be an ordinary single failure
        // like `after`.
        during = captured_report([] { TR_FAIL("while the first is handled"); });
    }
    testrun::set_current_capture(previous);
    after = captured_report([] { TR_FAIL("after the first"); });
    TR_CHECK_NE(during.find("stack backtrace:\n"), std::string::npos, "{}", during);
    // With backtraces switched on by the environment, a single failure shows one too, so its
    // absence can be checked only when the style is `Off`. The check on `during` holds under any
    // style.
    if (testrun::backtrace_style() == testrun::BacktraceStyle::Off) {
        TR_CHECK_EQ(after.find("stack backtrace:"), std::string::npos, "{}", after);
    }
}

// The name is longer than the 15 bytes Linux keeps for a thread, so it can come back whole only if
// the runner stores it itself.
TR_TEST(failure_thread_names_are_kept_whole_and_main_is_main) {
    std::string seen;
    auto t = testrun::unwrap(testrun::spawn_thread("a_name_longer_than_fifteen_bytes",
                                                   testrun::kDefaultStackSize,
                                                   [&] { seen = testrun::thread_report_name(); }));
    // The thread writes `seen`, so the join has to come before it is read.
    t.join();
    TR_CHECK_EQ(seen, "a_name_longer_than_fifteen_bytes");
    std::string unnamed;
    // A plain `std::thread` is given no name by the runner, and the report name falls back to a
    // placeholder.
    std::thread([&] { unnamed = testrun::thread_report_name(); }).join();
    TR_CHECK_EQ(unnamed, "<unnamed>");
}

}  // namespace

namespace {

TR_TEST(failure_renderings_of_texts_and_io_errors) {
    using testrun::IoErrorKind;
    struct Case {
        std::string rendered;
        std::string expected;
    };
    const os_errors::Example not_found = os_errors::not_found();
    const os_errors::Example denied = os_errors::permission_denied();
    // Serves as the inner error of the wrapping rows. `wrapping` is given both of its text forms,
    // and each must come back from the matching method: the full one inside `Custom`, the plain
    // one with nothing around it.
    const IoError inner = IoError::from_os_error(denied.code);
    const Case cases[] = {
        {testrun::quoted_text("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")"},
        {testrun::quoted_text(std::string("nul\0esc\x1b del\x7f", 13)),
         R"("nul\0esc\u{1b} del\u{7f}")"},
        {testrun::quoted_text("café ✓"), "\"café ✓\""},
        {testrun::quoted_text("bad \xff byte"), "\"bad \uFFFD byte\""},
        {testrun::diagnostic(-42), "-42"},
        {IoError::from_os_error(not_found.code).diagnostic(),
         fmt::format(R"(Os {{ code: {}, kind: NotFound, message: "{}" }})", not_found.code,
                     not_found.message)},
        {IoError::from_os_error(not_found.code).plain(),
         fmt::format("{} (os error {})", not_found.message, not_found.code)},
        {IoError::from_kind(IoErrorKind::WouldBlock).diagnostic(), "Kind(WouldBlock)"},
        {IoError::with_message(IoErrorKind::InvalidData, "bad \"header\"").diagnostic(),
         R"(Error { kind: InvalidData, message: "bad \"header\"" })"},
        {IoError::with_message(IoErrorKind::InvalidData, "bad header").plain(), "bad header"},
        {IoError::wrapping(IoErrorKind::Other, inner.diagnostic(), inner.plain()).diagnostic(),
         fmt::format(
             R"(Custom {{ kind: Other, error: Os {{ code: {}, kind: PermissionDenied, message: "{}" }} }})",
             denied.code, denied.message)},
        {IoError::wrapping(IoErrorKind::Other, inner.diagnostic(), inner.plain()).plain(),
         fmt::format("{} (os error {})", denied.message, denied.code)},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(c.rendered, c.expected);
    }
}

}  // namespace
