/*
 * Runs a body on a thread whose end can be awaited with a bound. The thread raises a shared signal
 * as it leaves; join_within waits for that signal first and joins only afterwards, so a stuck body
 * cannot hold the caller.
 */
#include "race/drain_thread.hpp"

#include "testrun/checks.hpp"

namespace race {

void DrainThread::EndSignal::raise() {
    {
        const std::lock_guard lock(mutex);
        ended = true;
    }
    ended_cv.notify_all();
}

bool DrainThread::EndSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return ended_cv.wait_until(lock, deadline, [this] { return ended; });
}

DrainThread DrainThread::start(std::string name, std::function<void()> body) {
    auto end_signal = std::make_shared<EndSignal>();
    // The closure holds its own share of the signal, so a thread that outlives the handle still
    // has a live object to raise.
    auto wrapped = [end_signal, body = std::move(body)] {
        struct RaiseOnExit {
            EndSignal& signal;
            ~RaiseOnExit() { signal.raise(); }
        } raise_on_exit{*end_signal};
        body();
    };
    testrun::Thread thread = testrun::expect(
        testrun::spawn_thread(std::move(name), testrun::kDefaultStackSize, std::move(wrapped)),
        "failed to spawn thread");
    return DrainThread(std::move(end_signal), std::move(thread));
}

bool DrainThread::join_within(std::chrono::milliseconds bound) {
    if (!thread_) {
        return joined_;
    }
    if (!end_signal_->wait_until(std::chrono::steady_clock::now() + bound)) {
        return false;
    }
    (void)thread_->join();
    thread_.reset();
    joined_ = true;
    return true;
}

}  // namespace race
