#pragma once
// Failures: a check that does not hold reports itself through the process-wide reporter and
// unwinds its thread with a `Failure`. Boundaries (a test, a runner thread, the program's entry)
// catch it with `catch_failure`. A non-fatal check (`add_failure`) reports the same way and lets
// the thread go on; the test it belongs to fails when it ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "testrun/location.hpp"

namespace testrun {

// What a failure carries: a text, or an opaque value known only by its type.
class FailurePayload {
  public:
    static FailurePayload text(std::string message);
    static FailurePayload opaque(const std::type_info& type);
    // How a test ends that returned, or failed, after `count` non-fatal checks had failed:
    // "{count} non-fatal check(s) failed".
    static FailurePayload failed_checks(std::size_t count);

    bool is_text() const noexcept { return type_ == nullptr; }
    const std::string& text() const noexcept { return text_; }
    const std::type_info& type() const noexcept { return *type_; }
    // The message as a report shows it: the text, or the placeholder for an opaque value.
    const std::string& shown_text() const noexcept;
    // The count of non-fatal checks that failed, when that is how the test ended; else 0.
    std::size_t failed_checks() const noexcept { return failed_checks_; }

  private:
    std::string text_;
    const std::type_info* type_ = nullptr;
    std::size_t failed_checks_ = 0;
};

// The placeholder a report shows for a failure whose message is not text.
inline constexpr const char* kOpaquePayloadText = "(failure value is not text: opaque payload)";

// The object a failing thread unwinds with. Deliberately not a std::exception: code under test
// that catches std::exception must not swallow a failed check.
class Failure {
  public:
    // `in_flight` is shared by every copy; the failure is over when the last copy goes, wherever
    // it was caught (a test's own try/catch, a boundary, an exception_ptr released on another
    // thread).
    Failure(FailurePayload payload, Location location,
            std::shared_ptr<const void> in_flight = nullptr)
        : payload_(std::move(payload)), location_(location), in_flight_(std::move(in_flight)) {}
    const FailurePayload& payload() const noexcept { return payload_; }
    Location location() const noexcept { return location_; }

  private:
    FailurePayload payload_;
    Location location_;
    std::shared_ptr<const void> in_flight_;
};

// Report the failure and unwind. Where unwinding is impossible (the thread is already unwinding
// from an earlier failure), the process aborts after the report.
[[noreturn]] void fail(std::string message, Location where = Location::current());
[[noreturn]] void fail(FailurePayload payload, Location where, bool no_backtrace = false);

// Reports the failure as `fail` does, then returns: the thread goes on and the test fails when
// it ends (its body returns or fails), with every such report in its output. This holds on the
// test's own thread and on every thread it starts (spawn_thread, std::thread, pthread_create);
// on one of those after the test has ended, the test fails late. Elsewhere (the main thread, a
// thread started before the run, a benchmark, where every iteration would report again) no test
// can fail later, so it is `fail`.
void add_failure(std::string message, Location where = Location::current());

// As `fail`, and runs `when_over` once the failure is over (see Failure), on whichever thread
// lets go of it last.
[[noreturn]] void fail_then(std::string message, Location where, std::function<void()> when_over);

// How many failures raised on this thread are not over yet. Two or more while a report is
// written means a failure happened while another was being handled.
int failures_in_flight() noexcept;

// Fail with a value that is not text; reports show the placeholder, should-panic checks see
// its type.
template <class T>
[[noreturn]] void fail_with_value(const T&, Location where = Location::current()) {
    fail(FailurePayload::opaque(typeid(T)), where);
}

// Runs `body`; returns nothing when it returned, or the payload of the failure that ended it.
// Exceptions that are not failures are reported here, as failures at `boundary`, and caught too:
// a std::exception with its what() as text, anything else as an opaque value. A test's skip
// (testrun::skip) is no failure and passes through, to the test's runner.
std::optional<FailurePayload> catch_failure(const std::function<void()>& body,
                                            Location boundary = Location::current());

// What a piece of code failed with, caught by `failures_of`.
struct CaughtFailures {
    // Each failed check's message, in the order they failed: the non-fatal ones, then the one
    // that ended the code (a fatal check, or an exception with its what() or the placeholder).
    std::vector<std::string> messages;
    // The failure reports as a test's output would show them.
    std::string reports;
    // A failure or an exception ended the code before it returned.
    bool ended = false;
};

// Runs `body` on this thread and catches what fails in it, fatal or not, without failing the
// running test: the reports go into the result instead of the test's output. The threads that
// `body` starts count as part of it until it returns (a failed check that ends one of them is
// among the messages); one that fails after that fails the running test. For tests of checks and
// of code that must fail with a given message (see TR_CHECK_FAILS_WITH).
CaughtFailures failures_of(const std::function<void()>& body);

// The message of the first check that failed in `body` (as `failures_of` runs it), or nothing
// when every check held.
std::optional<std::string> failure_message(const std::function<void()>& body);

// Ends the process at once with `status`, after flushing the standard streams. Static
// destructors do not run: worker threads abandoned by fail-fast may still be using them.
[[noreturn]] void exit_process(int status);

// Runs the program's main-thread work: a failure there ends the process with status 101.
void run_main_thread(const std::function<void()>& body);

}  // namespace testrun
