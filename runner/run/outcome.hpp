#pragma once
// How a test's ending becomes its outcome: the should-panic rules, then the time check.

#include <optional>

#include "runner/run_report/run_tally.hpp"
#include "runner/settings/timing.hpp"
#include "testrun/failure.hpp"

namespace testrun {

// `failure` is the payload of the failure that ended the test, or nothing when it returned.
TestOutcome outcome_of(const TestDescriptor& desc, const std::optional<FailurePayload>& failure,
                       std::optional<Duration> exec_time,
                       const std::optional<TestTimeOptions>& timing);

// The outcome after the worker thread was joined: a thread that failed after reporting success
// turns Ok into a failure.
TestOutcome apply_join_rule(TestOutcome outcome, bool thread_failed);

}  // namespace testrun
