/*
 * Runs a listener child with one reader on each of its output pipes, and tears all three down
 * within bounded reader waits. The constructor spawns the process, then hands its pipe ends to the
 * readers; the destructor ends the process before it looks at the error tail, so that the tail
 * holds what was written up to the end.
 */
#include "race/running_listener.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "race/scenario.hpp"
#include "race/tool_invocation.hpp"
#include "testrun/capture.hpp"
#include "testrun/checks.hpp"
#include "testrun/fd_write.hpp"

namespace race {

namespace {

// Into the test's captured output, or onto standard error without a capture. Runs while the
// test unwinds, so it must not fail: a write error is ignored.
void add_to_test_output(const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (const testrun::CaptureHandle capture = testrun::current_capture()) {
        capture->append(text);
    } else {
        (void)testrun::write_all_fd(STDERR_FILENO, text);
    }
}

}  // namespace

RunningListener::RunningListener(const std::filesystem::path& home, const std::string& listener_id,
                                 LineObserver on_stream_line)
    : process_(
          testrun::expect(spawn_tool(home, listener_arguments(listener_id), {}), "spawn failed")),
      stream_(StreamCollector::start(
          testrun::expect(process_.take_stdout(), "stream child stdout missing"),
          std::move(on_stream_line))),
      stderr_(OutputTail::start("listener_stderr", testrun::unwrap(process_.take_stderr()))),
      failures_in_flight_at_start_(std::uncaught_exceptions()) {}

RunningListener::~RunningListener() {
    terminate_and_drain();
    // Compared with the count at construction, not with zero: a listener built while one exception
    // is already unwinding (1 at start) reports only if a second is in flight.
    if (std::uncaught_exceptions() > failures_in_flight_at_start_) {
        add_to_test_output(describe_tail("listener standard error", stderr_.tail()));
    }
}

void RunningListener::wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kExitWindow;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = process_.try_wait();
        if (!state || state->has_value()) {
            return;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
}

bool RunningListener::join_readers_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Both joins share one deadline: of 200 ms, a first join that takes 150 leaves 50 for the
    // second. Rounding up keeps a last fraction of a millisecond from becoming zero.
    const auto left = [deadline] {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        0ms);
    };
    const bool stream_ended = stream_.join_within(left());
    // Joined even when the first reader ran out of time, so neither is skipped.
    const bool stderr_ended = stderr_.join_within(left());
    return stream_ended && stderr_ended;
}

void RunningListener::terminate_and_drain() {
    (void)process_.kill();
    (void)process_.wait();
    if (!join_readers_within(kOutputGrace)) {
        // A process outside the killed group can still hold a pipe open, which keeps its reader
        // from seeing the end.
        process_.end_output_holders();
        (void)join_readers_within(kReaderJoinBound);
    }
}

}  // namespace race
