#pragma once
// The failures of a running test that did not end its own thread: its non-fatal checks, and the
// failures of the threads it started. A test's thread holds the test's log while the test runs,
// and every thread it starts (with spawn_thread, std::thread or pthread_create) holds the same
// log; `add_failure` writes to it, a failure that ends such a thread is added to it, and the
// test fails at its end when the log has counted one. Once the log is closed (its test has
// ended), a failure added to it is a late one, which the log hands on (late()). The log also
// keeps the record (failure_record.hpp) of every failure reported on a thread that holds it,
// counted or not, for the test's completion.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/checks/failure_record.hpp"
#include "testrun/failure.hpp"

// For a function with a handler of abi::__forced_unwind, the unwinding of pthread_exit or a
// cancellation, which must go on: what the handler's reference binds to is no object, and the
// undefined-behaviour sanitizer's null check would stop the program there.
#define TESTRUN_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace testrun {

class FailureLog {
  public:
    FailureLog() = default;
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;
    virtual ~FailureLog() = default;

    // A failure reported on a thread that holds the log. One that `counts` fails the test at its
    // end: a failed non-fatal check, or a failure that ended a thread the test started. Of any
    // other (the failure that ended the test's own thread and so its test, one that code under
    // test caught), only the record is kept. Safe from any thread. Once the log is closed, a
    // counted failure goes to late(), and the record of an other to the log given to close_into
    // (dropped without one).
    void add(FailureRecord record, bool counts);
    // A counted failure known by its message alone (its record has no place and no location).
    void add(std::string message);
    // The messages of the counted failures, in the order they came.
    std::vector<std::string> messages() const;
    // How many failures counted.
    std::size_t size() const;
    // Every failure's record, in the order they came.
    std::vector<FailureRecord> records() const;
    // True once its test has ended.
    bool closed() const;
    // The thread that runs the log's test, by the id its reports show: the records of the
    // failures on it say that they are the test's own (FailureThread::runs_test).
    void set_test_thread(std::uint64_t thread_id);

    // Closes the log and runs `then(count, records)` with the count of failures it took and its
    // records, which `then` may take, under the log's lock: every failure added from here on
    // comes after `then`, and to late().
    template <class Then>
    void close(Then&& then) {
        const std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        then(messages_.size(), records_);
    }
    // Closes the log; what comes later goes on to `enclosing` (when not null): the failures that
    // count, as late ones, and the records of the others. With `records_too` its records go on
    // there now as well, as of failures that did not count there.
    void close_into(std::shared_ptr<FailureLog> enclosing, bool records_too = false);

  protected:
    // A failure that counts, added after the log was closed, on the thread that failed, with no
    // lock held. This one adds it to the enclosing log given to close_into, if any.
    virtual void late(FailureRecord record);

  private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;   // of the counted failures
    std::vector<FailureRecord> records_;  // of them all
    std::uint64_t test_thread_ = 0;       // 0: not known
    bool closed_ = false;
    std::shared_ptr<FailureLog> enclosing_;  // set once closed_ is
};
using FailureLogHandle = std::shared_ptr<FailureLog>;

// This thread's log, or null where no test runs.
FailureLogHandle current_failure_log();
// Makes `log` (possibly null) this thread's log; returns the one it replaces.
FailureLogHandle set_current_failure_log(FailureLogHandle log);
// Has the next test body run on this thread (run_test_body) keep its failures in `log` rather
// than in a log of its own; a body run inside that one makes its own. Null withdraws the
// offer. Returns the offer it replaces.
FailureLogHandle offer_log_to_next_body(FailureLogHandle log);
// Call in the handler of the exception that ended a thread a test started, at the thread's top:
// an exception other than a failure is reported as at `boundary`, and it fails the test whose
// log the thread holds (without a log, only the report). A skip goes on: it has no place there.
void add_thread_failure(const FailureLogHandle& log, Location boundary);

// Called on a thread that a test started (not the test's own), as it starts: a fatal failure
// raised on it counts in the thread's log (its test's) the moment it is raised, before anything
// unwinds, unless a catch_failure (or failures_of) on the thread is there to catch it. So a test
// that waits for what the failing thread's clean-up does finds the failure counted already.
void count_raised_failures() noexcept;

namespace detail {
// For raise_failure: whether this thread counts its raised failures in its log.
bool counts_raised_failures() noexcept;
}  // namespace detail

namespace detail {

// Runs a test's body with a fresh log on this thread. When non-fatal checks failed, the body
// ends (whether it returned or failed) with an unreported failure whose payload counts them
// (FailurePayload::failed_checks); an exception that ends such a body is reported at `boundary`
// first, as the test's boundary would have; a skip (testrun::skip) that ends such a body is
// dropped. Otherwise the body's own ending passes through.
void run_test_body(const std::function<void()>& body, Location boundary);

// Frames beyond this one belong to whoever ran the failing code; short backtraces stop here.
void short_backtrace_boundary(const std::function<void()>& body);

}  // namespace detail
}  // namespace testrun
