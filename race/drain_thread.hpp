#pragma once
// A thread that drains one output of a child process, joined with a bound: a pipe whose
// writing end some stray process still holds must not keep the check waiting for ever.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testrun/thread.hpp"

namespace race {

class DrainThread {
  public:
    // Starts `body` on a thread named `name`; a thread that cannot be started fails the test
    // with "failed to spawn thread".
    static DrainThread start(std::string name, std::function<void()> body);

    // Waits for the thread to end, at most `bound`. A thread that ended is joined and true is
    // returned; one that did not runs on and can be waited for again. When the handle goes, a
    // thread still running is left on its own (it owns what it reads from).
    bool join_within(std::chrono::milliseconds bound);

    // True once the thread has been joined.
    bool joined() const noexcept { return joined_; }

  private:
    // Raised by the thread on its way out, however it ends.
    struct EndSignal {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;

        void raise();
        bool wait_until(std::chrono::steady_clock::time_point deadline);
    };

    DrainThread(std::shared_ptr<EndSignal> end_signal, testrun::Thread thread)
        : end_signal_(std::move(end_signal)), thread_(std::move(thread)) {}

    std::shared_ptr<EndSignal> end_signal_;
    std::optional<testrun::Thread> thread_;
    bool joined_ = false;
};

}  // namespace race
