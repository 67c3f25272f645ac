#include "testrun/thread.hpp"

#include <atomic>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/platform/stack_guard.hpp"
#include "runner/platform/stack_overflow.hpp"
#include "runner/platform/thread_exit.hpp"
#include "runner/thread/thread_state.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"

namespace testrun {

namespace {

// The thread's own name. One that fits the fixed room needs nothing done at the thread's end,
// where a string would have its destruction registered, and allocated for, on every thread;
// only a longer name goes to the string.
constexpr std::size_t kNameRoom = 120;
thread_local char t_short_name[kNameRoom];
thread_local std::size_t t_name_length = 0;
thread_local bool t_named = false;
thread_local std::string t_long_name;
// The name in the thread's state while the thread still goes by it.
thread_local const std::string* t_started_name = nullptr;

std::string own_name() {
    return t_name_length <= kNameRoom ? std::string(t_short_name, t_name_length) : t_long_name;
}

void take_name(std::string_view name) {
    platform::name_current_thread(name);
    note_thread_name_for_overflow(name);
    t_name_length = name.size();
    if (name.size() <= kNameRoom) {
        name.copy(t_short_name, name.size());
    } else {
        t_long_name = name;
    }
    t_named = true;
}

// spawn_thread's body: a function object.
struct FunctionState final : Thread::State {
    explicit FunctionState(std::function<void()> function) : body(std::move(function)) {}
    void run_body(const std::shared_ptr<State>&) override { body(); }
    void drop_body() noexcept override { body = nullptr; }

    std::function<void()> body;
};

constexpr std::uintptr_t kLetGo = 1;

// A thread that will be joined leaves its signal stack to the join, which knows when the thread
// has ended; one that was let go keeps the guard's own ending, which clears the stack first.
void leave_signal_stack(Thread::State& state, platform::ThreadStackGuard& guard) {
    void* const stack = guard.signal_stack_to_keep();
    std::uintptr_t unclaimed = 0;
    if (stack != nullptr && state.signal_stack.compare_exchange_strong(
                                unclaimed, reinterpret_cast<std::uintptr_t>(stack))) {
        guard.keep_until_thread_end();
    }
}

void hand_back_signal_stack(Thread::State& state) {
    const std::uintptr_t left = state.signal_stack.exchange(0);
    if (left != 0 && left != kLetGo) {
        platform::give_back_signal_stack(reinterpret_cast<void*>(left));
    }
}

void join_state(Thread::State& state) {
    if (!state.joined) {
        platform::join_native_thread(state.handle);
        state.joined = true;
        hand_back_signal_stack(state);
    }
}

// A thread still in its body is let go and hands back its signal stack itself. One whose body is
// done has left the stack to a join, so it is joined: only its ending remains to wait for.
void let_go(Thread::State& state) {
    std::uintptr_t unclaimed = 0;
    if (state.signal_stack.compare_exchange_strong(unclaimed, kLetGo)) {
        platform::detach_native_thread(state.handle);
        return;
    }
    join_state(state);
}

void thread_main(platform::ThreadStart* start) {
    const platform::ThreadExitHooksHere exit_hooks_here;
    const std::shared_ptr<Thread::State> state =
        std::move(static_cast<Thread::State*>(start)->for_the_thread);
    take_name(state->name);
    t_started_name = &state->name;
    set_current_capture(state->capture);
    platform::set_current_test_mark(state->test_mark);
    set_current_failure_log(state->failures);
    platform::ThreadStackGuard overflow_guard;
    const Location boundary = Location::current();
    if (catch_failure([&state] { state->run_body(state); }, boundary)) {
        state->failed = true;
    }
    state->drop_body();
    set_current_failure_log(nullptr);
    set_current_capture(nullptr);
    t_started_name = nullptr;
    leave_signal_stack(*state, overflow_guard);
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->joined) {
            let_go(*state_);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_ && !state_->joined) {
        let_go(*state_);
    }
}

bool Thread::join() {
    join_state(*state_);
    return state_->failed;
}

Expected<Thread, IoError> Thread::State::start(std::shared_ptr<State> state,
                                               std::size_t stack_size) {
    state->run = thread_main;
    state->capture = current_capture();
    state->test_mark = platform::current_test_mark();
    state->failures = current_failure_log();
    state->for_the_thread = state;
    auto started = platform::start_native_thread(stack_size, *state);
    if (!started) {
        state->for_the_thread.reset();
        return Unexpected(std::move(started).error());
    }
    state->handle = started.value();
    return Thread(std::move(state));
}

Expected<Thread, IoError> spawn_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body) {
    auto state = std::make_shared<FunctionState>(std::move(body));
    state->name = std::move(name);
    return Thread::State::start(std::move(state), stack_size);
}

std::optional<std::string> current_thread_name() {
    if (!t_named) {
        return std::nullopt;
    }
    return own_name();
}

const std::string* started_thread_name() noexcept {
    return t_started_name;
}

bool is_main_thread() {
    return platform::on_main_thread();
}

std::uint64_t current_thread_id() {
    return platform::current_native_thread_id();
}

std::string thread_report_name() {
    if (t_named) {
        return own_name();
    }
    return is_main_thread() ? "main" : "<unnamed>";
}

}  // namespace testrun
