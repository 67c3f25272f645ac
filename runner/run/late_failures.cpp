#include "runner/run/late_failures.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/platform/run_end.hpp"
#include "testrun/fd_write.hpp"

namespace testrun {

void LateFailures::deliver(LateFailure failure, std::string_view name,
                           std::string_view unreported) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!closed_) {
            queue_.push_back(std::move(failure));
            waiting_.store(true, std::memory_order_release);
            return;
        }
    }
    const std::string line = fmt::format("test {}: {}", name, failure.message);
    if (enclosing_) {
        enclosing_->add(line);
        return;
    }
    // The end of the process, claimed as every ending claims it: one that came first (a crash
    // told after the reports closed) ends the process itself, and is not cut short.
    if (!platform::claim_process_end()) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    std::string text(unreported);
    text += fmt::format("\n{}, after the run's reports were closed\n", line);
    static_cast<void>(write_all_fd(kStderrFd, text));
    platform::end_process_now(platform::kFailureStatus);
}

std::vector<LateFailure> LateFailures::take() {
    const std::lock_guard<std::mutex> hold(lock_);
    waiting_.store(false, std::memory_order_relaxed);
    return std::exchange(queue_, {});
}

std::vector<LateFailure> LateFailures::close() {
    const std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    waiting_.store(false, std::memory_order_relaxed);
    return std::exchange(queue_, {});
}

}  // namespace testrun
