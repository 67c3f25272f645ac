#pragma once
// Running one test: at once for an ignored test, on the runner's own thread for a benchmark,
// else on a worker thread of its own (named after the test) that captures its output and sends
// exactly one completion.

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/run/channel.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/settings/timing.hpp"
#include "testrun/thread.hpp"

namespace testrun {

class TestBoard;
class LateFailures;

struct ExecutionSettings {
    bool capture = true;
    bool tests_enabled = true;
    std::optional<TestTimeOptions> timing;
    std::shared_ptr<Channel<TestCompletion>> completions;
    std::shared_ptr<TestBoard> board;  // where running tests show; may be null
    // Where failures on a test's threads go that come after its completion; may be null.
    std::shared_ptr<LateFailures> late;
};

// Starts the test; returns its worker thread when one was started. The worker's completion is
// final (a failure of the thread itself counts in it): joining the thread only lets it go. A
// failure on a thread the test started (or in the worker's thread_local destructors) fails the
// test: in its completion while the test runs, as a late failure (settings.late) once the
// completion is sent. An OS refusal to start a thread at its thread limit runs the test on this
// thread instead; any other refusal fails here.
std::optional<Thread> start_test(std::size_t id, const TestDescriptor& desc,
                                 const ExecutionSettings& settings);

// Runs a benchmark on this thread and sends its completion.
void run_benchmark(std::size_t id, const TestDescriptor& desc, const ExecutionSettings& settings);

// The worker stack size: TESTRUN_MIN_STACK as a decimal byte count (0 included), else 2 MiB.
std::size_t read_worker_stack_size(const EnvLookup& env);
// The process's worker stack size, read once.
std::size_t worker_stack_size();

}  // namespace testrun
