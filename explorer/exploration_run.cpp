#include "explorer/exploration_run.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "race/info_file.hpp"
#include "race/isolated_home.hpp"
#include "race/running_listener.hpp"
#include "race/scenario.hpp"
#include "race/tool_invocation.hpp"
#include "testrun/capture.hpp"
#include "testrun/checks.hpp"
#include "testrun/failure.hpp"

namespace explorer {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kInfoPollInterval = 2ms;
// The explorer studies the delivery, not the listener's start: a listener that is slow to
// announce itself (a loaded machine, a sanitizer build whose every process starts slowly) is
// waited for well past the race check's settle wait.
constexpr auto kListenerStartBound = 10s;

std::chrono::microseconds to_duration(double milliseconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(milliseconds * 1000));
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the race token first showed on the listener's stream; told by the reader thread.
class TokenWatch {
  public:
    void expect(std::string token) {
        const std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }

    void see(const std::string& line) {
        const std::lock_guard lock(mutex_);
        if (!seen_at_ && !token_.empty() && line.find(token_) != std::string::npos) {
            seen_at_ = Clock::now();
            seen_.notify_all();
        }
    }

    // Waits until the token was seen or `deadline` has passed.
    std::optional<Clock::time_point> wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        seen_.wait_until(lock, deadline, [this] { return seen_at_.has_value(); });
        return seen_at_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable seen_;
    std::string token_;
    std::optional<Clock::time_point> seen_at_;
};

// Waits, up to kListenerStartBound, for the listener to announce itself, instead of always
// sleeping the settle wait as the race check does.
std::string wait_for_session_id(const std::filesystem::path& info) {
    const auto deadline = Clock::now() + kListenerStartBound;
    std::error_code ignored;
    while (!std::filesystem::exists(info, ignored) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kInfoPollInterval);
    }
    return race::read_session_id(info);
}

void signal_listener(pid_t listener, int signal_number) {
    ::kill(listener, signal_number);
}

// Keeps the listener stopped until every hold on it is released: a pause fault and the sweep's
// resume moment each hold it, and it goes on at the later of the two. Whatever is still held
// when the hold goes is released then, before the listener is reaped.
class ListenerHold {
  public:
    ListenerHold(pid_t listener, int holds) : listener_(listener), holds_(holds) {
        if (holds > 0) {
            signal_listener(listener_, SIGSTOP);
        }
    }
    ~ListenerHold() {
        if (holds_.exchange(0) > 0) {
            signal_listener(listener_, SIGCONT);
        }
    }
    ListenerHold(const ListenerHold&) = delete;
    ListenerHold& operator=(const ListenerHold&) = delete;

    void release() {
        if (holds_.fetch_sub(1) == 1) {
            signal_listener(listener_, SIGCONT);
        }
    }

  private:
    pid_t listener_;
    std::atomic<int> holds_;
};

int holds_of(const RunPlan& plan) {
    return (plan.fault.kind == FaultKind::Pause ? 1 : 0) + (plan.resume_ms ? 1 : 0);
}

void run_scenario(const RunPlan& plan, RunRecord& record) {
    const race::TempDir home = race::make_isolated_home();
    const std::string listener_id = race::unique_name("race_explorer");
    auto watch = std::make_shared<TokenWatch>();
    race::RunningListener listener(home.path(), listener_id,
                                   [watch](const std::string& line) { watch->see(line); });
    const std::optional<CpuLoad> load = plan.fault.kind == FaultKind::Load
                                            ? std::optional<CpuLoad>(plan.fault.threads)
                                            : std::nullopt;
    const std::string session_id = wait_for_session_id(race::info_path(home.path(), listener_id));
    const std::string token = "RACE_TOKEN_" + race::unique_name("body");
    watch->expect(token);

    // The hold and the fault timers go before the listener is reaped: their signals must reach
    // the listener and never a process that took its number later.
    ListenerHold hold(listener.pid(), holds_of(plan));
    const auto release = [&hold] { hold.release(); };
    std::optional<FaultTimer> pause_end;
    if (plan.fault.kind == FaultKind::Pause) {
        pause_end.emplace(to_duration(plan.fault.milliseconds), release, release);
    }

    const Clock::time_point sending = Clock::now();
    const race::CompletedOutput send = race::send_message(home.path(), listener_id, token);
    const Clock::time_point sent = Clock::now();
    TR_CHECK_EQ(send.exit_code, 0, "send must exit 0");
    std::optional<FaultTimer> kill;
    if (plan.kill_at_ms) {
        const pid_t pid = listener.pid();
        kill.emplace(to_duration(*plan.kill_at_ms), [pid] { signal_listener(pid, SIGKILL); });
    }

    std::optional<FaultTimer> resume;
    if (plan.resume_ms && *plan.resume_ms < 0) {
        hold.release();
    }
    std::this_thread::sleep_until(sent + to_duration(plan.delay_ms));
    if (plan.resume_ms && *plan.resume_ms >= 0) {
        resume.emplace(to_duration(*plan.resume_ms), release, release);
    }
    const race::HookCheckResult hook = race::run_hook_check(home.path(), session_id);
    const Clock::time_point hooked = Clock::now();
    TR_CHECK_EQ(hook.code, 0, "hook-check must always exit 0");

    const bool hook_delivered = hook.output.find(token) != std::string::npos;
    if (hook_delivered) {
        std::this_thread::sleep_until(hooked + to_duration(plan.linger_ms));
    } else {
        (void)watch->wait_until(sent + race::kDeliveryWindow);
    }
    // Let the faults and the resume play out in full before the listener is asked to stop.
    for (std::optional<FaultTimer>* timer : {&pause_end, &resume, &kill}) {
        if (*timer) {
            (*timer)->wait();
        }
    }
    race::stop_listener(home.path(), listener_id);
    listener.wait_for_exit();
    listener.terminate_and_drain();

    const std::string stream = listener.stream().snapshot();
    record.stream_count = race::count_occurrences(stream, token);
    record.hook_count = race::count_occurrences(hook.output, token);
    if (const auto seen = watch->wait_until(Clock::now())) {
        record.stream_latency_ms = milliseconds_between(sending, *seen);
    }
    if (hook_delivered) {
        record.hook_latency_ms = milliseconds_between(sending, hooked);
    }
    if (const auto reason = race::unread_stream_reason(listener.stream().end())) {
        TR_FAIL("the stream was not read to its end: {}", *reason);
    }
}

}  // namespace

RunRecord explore_once(const RunPlan& plan) {
    RunRecord record;
    record.run = plan.index;
    record.nominal_delay_ms = plan.nominal_delay_ms;
    record.delay_ms = plan.delay_ms;
    record.nominal_resume_ms = plan.nominal_resume_ms;
    record.resume_ms = plan.resume_ms;
    record.fault = plan.fault;
    record.kill_at_ms = plan.kill_at_ms;
    // The checks of the scenario report into a capture of the run's own, which is dropped: the
    // record keeps the message.
    const testrun::CaptureHandle previous =
        testrun::set_current_capture(std::make_shared<testrun::OutputCapture>());
    const std::optional<testrun::FailurePayload> failure =
        testrun::catch_failure([&] { run_scenario(plan, record); });
    testrun::set_current_capture(previous);
    if (failure) {
        record.error = failure->shown_text();
    }
    return record;
}

}  // namespace explorer
