#pragma once
// The non-fatal failures of a running test. A test's thread holds the test's log while the test
// runs, and the threads it starts with spawn_thread hold the same log; `add_failure` writes to
// it, and the test's body fails at its end when the log is not empty.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testrun/failure.hpp"

namespace testrun {

class FailureLog {
  public:
    void add(std::string message);
    std::vector<std::string> messages() const;
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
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
// Adds a failed check's message to `log`; safe from any thread.
void add_logged_failure(FailureLog& log, std::string message);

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
