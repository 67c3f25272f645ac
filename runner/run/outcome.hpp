#pragma once
// How a test's ending becomes its outcome: the should-panic rules, then the time check.

#include <optional>
#include <string>

#include "runner/run_report/run_tally.hpp"
#include "runner/settings/timing.hpp"
#include "testrun/failure.hpp"

namespace testrun {

// `failure` is the payload of the failure that ended the test, or nothing when it returned.
TestOutcome outcome_of(const TestDescriptor& desc, const std::optional<FailurePayload>& failure,
                       std::optional<Duration> exec_time,
                       const std::optional<TestTimeOptions>& timing);

// A test that ended by a run-time skip (testrun::skip) with no failure: ignored. Its descriptor
// (which goes on in the completion) takes the skip's reason, or none, as its ignore message, so
// that every report shows it as it shows a test ignored by its mark; `ignore` stays as it was,
// and with it the mode the name line showed when the test started.
TestOutcome run_time_skip_outcome(TestDescriptor& desc, std::optional<std::string> reason);

// The outcome after the worker thread was joined: a thread that failed after reporting success
// turns Ok into a failure.
TestOutcome apply_join_rule(TestOutcome outcome, bool thread_failed);

}  // namespace testrun
