#pragma once
// The listener as a run holds it: the process, the collector of its standard output and the
// drain of its standard error. However the run ends, the listener and everything it started
// are ended and reaped before the handle goes, so nothing keeps writing into a home that is
// about to be removed.

#include <chrono>
#include <filesystem>
#include <string>

#include "race/output_tail.hpp"
#include "race/process.hpp"
#include "race/stream_collector.hpp"

namespace race {

using namespace std::chrono_literals;

// How long a reader may take to see the end of an output once whatever held it open after the
// listener's end has been killed. Only a holder that could not be ended takes that long.
inline constexpr auto kReaderJoinBound = 5s;

class RunningListener {
  public:
    // Starts the listener for `listener_id` in `home` ("spawn failed"), the collector of its
    // standard output ("stream child stdout missing", "failed to spawn thread") and the drain
    // of its standard error.
    RunningListener(const std::filesystem::path& home, const std::string& listener_id,
                    LineObserver on_stream_line = {});
    RunningListener(const RunningListener&) = delete;
    RunningListener& operator=(const RunningListener&) = delete;
    // A listener still running is ended as by terminate_and_drain. When the test is failing,
    // what the listener wrote to its standard error goes into the test's output.
    ~RunningListener();

    const StreamCollector& stream() const { return stream_; }
    pid_t pid() const noexcept { return process_.pid(); }

    // Polls the listener until it has ended, the question itself fails, or the exit window has
    // passed.
    void wait_for_exit();

    // Kills and reaps the listener with whatever it left in its group, then waits for the
    // readers of both its outputs to end: kOutputGrace, then whatever still holds an output
    // open is killed and they get kReaderJoinBound more. Nothing here fails the test.
    void terminate_and_drain();

  private:
    // Both readers ended within `bound`.
    bool join_readers_within(std::chrono::milliseconds bound);

    ChildProcess process_;
    StreamCollector stream_;
    OutputTail stderr_;
    int failures_in_flight_at_start_;
};

}  // namespace race
