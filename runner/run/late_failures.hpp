#pragma once
// Failures that come after their test's result was sent: on a thread the test started, or in a
// thread_local destructor of the test's own thread as it ends. Until the run closes its
// reports, the run loop takes each as the test's failed result after all. One that comes after
// that cannot change the reports: in a run inside a test it fails that test, and in the
// process's own run it is written to standard error and ends the process with the failure
// status, so that the exit status still tells.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/failure_record.hpp"

namespace testrun {

// The note of a late failure on a thread the test started.
inline constexpr std::string_view kLateThreadFailure =
    "a thread it started failed after the test had ended";
// The note of one on the test's own thread as it ends, worded as the join rule words it.
inline constexpr std::string_view kLateOwnFailure = "panicked after reporting success";

struct LateFailure {
    std::size_t id = 0;                    // the test's
    std::string message;                   // the note its failed result carries
    std::string output;                    // the test's captured output, as it stood then
    std::vector<FailureRecord> records{};  // the late failure's, marked late
};

class LateFailures {
  public:
    // `enclosing`: the log of the test this run runs in, if any.
    explicit LateFailures(FailureLogHandle enclosing) : enclosing_(std::move(enclosing)) {}

    // From any thread. `name` is the test's, `unreported` what its output gained since its result
    // (the failure's report, when the output is captured), for standard error.
    void deliver(LateFailure failure, std::string_view name, std::string_view unreported);

    // Whether a failure waits to be taken: one atomic read, for the run loop after every test.
    bool waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }
    std::vector<LateFailure> take();
    // What came before the run's reports closed; from here on deliver does the rest itself.
    std::vector<LateFailure> close();

  private:
    std::atomic<bool> waiting_{false};
    std::mutex lock_;
    std::vector<LateFailure> queue_;
    bool closed_ = false;
    FailureLogHandle enclosing_;
};

}  // namespace testrun
