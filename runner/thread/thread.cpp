#include "testrun/thread.hpp"

#include <atomic>

#include "runner/failure/failure_log.hpp"
#include "runner/failure/stack_overflow.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/platform/stack_guard.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"

namespace testrun {

namespace {

thread_local std::optional<std::string> t_name;

}  // namespace

struct Thread::State {
    std::string name;
    std::function<void()> body;
    CaptureHandle capture;
    std::uint64_t test_mark = 0;  // a crash of the thread is put on its starter's test
    FailureLogHandle failures;    // the starting test's, so its non-fatal checks count there
    platform::NativeThreadHandle handle{};
    std::atomic<bool> failed{false};
    bool joined = false;
};

namespace {

// The thread holds its own share of the state; the owner may be gone already (detached).
void thread_main(const std::shared_ptr<Thread::State>& state) {
    set_current_thread_name(state->name);
    set_current_capture(state->capture);
    platform::set_current_test_mark(state->test_mark);
    set_current_failure_log(state->failures);
    const platform::ThreadStackGuard overflow_guard;
    const Location boundary = Location::current();
    if (catch_failure(state->body, boundary)) {
        state->failed = true;
    }
    state->body = nullptr;
    set_current_failure_log(nullptr);
    set_current_capture(nullptr);
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->joined) {
            platform::detach_native_thread(state_->handle);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_ && !state_->joined) {
        platform::detach_native_thread(state_->handle);
    }
}

bool Thread::join() {
    if (!state_->joined) {
        platform::join_native_thread(state_->handle);
        state_->joined = true;
    }
    return state_->failed;
}

Expected<Thread, IoError> spawn_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body) {
    auto state = std::make_shared<Thread::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    state->capture = current_capture();
    state->test_mark = platform::current_test_mark();
    state->failures = current_failure_log();

    auto started = platform::start_native_thread(stack_size, [state] { thread_main(state); });
    if (!started) {
        return Unexpected(std::move(started).error());
    }
    state->handle = started.value();
    return Thread(std::move(state));
}

std::optional<std::string> current_thread_name() {
    return t_name;
}

void set_current_thread_name(std::string name) {
    platform::name_current_thread(name);
    note_thread_name_for_overflow(name);
    t_name = std::move(name);
}

bool is_main_thread() {
    return platform::on_main_thread();
}

std::uint64_t current_thread_id() {
    return platform::current_native_thread_id();
}

std::string thread_report_name() {
    if (t_name) {
        return *t_name;
    }
    return is_main_thread() ? "main" : "<unnamed>";
}

}  // namespace testrun
