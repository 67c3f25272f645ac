#include "testrun/thread.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <optional>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/foreign_threads.hpp"
#include "runner/platform/forked_child.hpp"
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

// A thread that belongs to a test (its worker, or a thread the test started) keeps the test's
// capture and log to its very end, so that what its thread_local objects print and fail as they
// are destroyed, after its body, lands with its test. On POSIX systems its hooks (which let go of
// them) run at the thread's end then, not as its body ends; on Windows the thread slots end with
// the thread's thread_local objects, after those made later (the test's), of their own accord.
bool keeps_test_to_thread_end(const Thread::State& state) {
    return state.failures != nullptr || state.runs_a_test();
}

bool runs_exit_hooks_as_body_ends(bool keeps_test) {
#if defined(_WIN32)
    static_cast<void>(keeps_test);
    return true;
#else
    return !keeps_test;
#endif
}

// Runs the thread's body and tells whether a failure ended it. A failed check raised on the
// thread counted in its test's log as it was raised; any other exception is reported and counted
// here. pthread_exit and cancellation go on to the thread's end.
TESTRUN_CATCHES_FORCED_UNWIND
bool run_at_top(Thread::State& state, const std::shared_ptr<Thread::State>& self) {
    try {
        detail::short_backtrace_boundary([&] { state.run_body(self); });
        return false;
    } catch (const Failure&) {
        return true;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Reported as at a boundary; a skip, which has no place here, goes on to std::terminate.
        add_thread_failure(state.failures, Location::current());
        return true;
    }
}

// In a forked child: whether what the thread ran failed there, by its own ending or by a check
// its test's log took (the log came with the fork, and so did what it held then).
bool failed_in_this_process(const Thread::State& state) {
    return state.failed || (state.failures != nullptr && state.failures->size() > 0);
}

void thread_main(platform::ThreadStart* start) {
    const std::shared_ptr<Thread::State> state =
        std::move(static_cast<Thread::State*>(start)->for_the_thread);
    const bool keeps_test = keeps_test_to_thread_end(*state);
    std::optional<platform::ThreadExitHooksHere> exit_hooks_here;
    if (runs_exit_hooks_as_body_ends(keeps_test)) {
        exit_hooks_here.emplace();
    }
    take_name(state->name);
    t_started_name = &state->name;
    set_current_capture(state->capture);
    platform::set_current_test_mark(state->test_mark);
    set_current_failure_log(state->failures);
    if (state->failures != nullptr && !state->runs_a_test()) {
        count_raised_failures();
    }
    platform::ThreadStackGuard overflow_guard;
    if (run_at_top(*state, state)) {
        state->failed = true;
    }
    // A process forked on this thread goes no further than the thread's own code.
    platform::end_if_forked_child(failed_in_this_process(*state));
    state->drop_body();
    if (!keeps_test) {
        set_current_failure_log(nullptr);
        set_current_capture(nullptr);
    }
    t_started_name = nullptr;
    leave_signal_stack(*state, overflow_guard);
}

// What a thread started through pthread_create takes from the test thread that starts it.
struct Heritage {
    CaptureHandle capture;
    FailureLogHandle failures;
};
static_assert(sizeof(Heritage) <= platform::ForeignThreadHeritage::kRoom &&
              alignof(Heritage) <= alignof(std::max_align_t));

Heritage* heritage_in(void* room) {
    return std::launder(static_cast<Heritage*>(room));
}

bool take_heritage(void* room) noexcept {
    CaptureHandle capture = current_capture();
    FailureLogHandle failures = current_failure_log();
    if (!capture && !failures) {
        return false;
    }
    ::new (room) Heritage{std::move(capture), std::move(failures)};
    return true;
}

void drop_heritage(void* room) noexcept {
    heritage_in(room)->~Heritage();
}

// The thread's slots hold them from here to its end, thread_local destructors included.
void adopt_heritage(void* room) noexcept {
    Heritage* heritage = heritage_in(room);
    if (heritage->failures) {
        count_raised_failures();
    }
    set_current_capture(std::move(heritage->capture));
    set_current_failure_log(std::move(heritage->failures));
    heritage->~Heritage();
}

// A failed check that ends the thread ends it as if its routine had returned; it counted in the
// test's log as it was raised. Anything else thrown, or a failure where no test runs, goes on as
// it would have (to std::terminate).
void* run_inheriting(void* (*routine)(void*), void* argument) {
    const bool in_a_test = current_failure_log() != nullptr;
    void* result = nullptr;
    bool failed = false;
    try {
        result = routine(argument);
    } catch (const Failure&) {
        if (!in_a_test) {
            throw;
        }
        failed = true;
    }
    // A process forked on this thread ends here rather than in the C library's end of a process
    // (its exit handlers and stream flushes are the parent's).
    if (platform::in_forked_child()) {
        const FailureLogHandle log = current_failure_log();
        platform::end_forked_child(failed || (log && log->size() > 0));
    }
    return result;
}

constexpr platform::ForeignThreadHeritage kTestHeritage{take_heritage, drop_heritage,
                                                        adopt_heritage, run_inheriting};

const bool g_heritage_handed_on = [] {
    platform::hand_on_to_foreign_threads(kTestHeritage);
    return true;
}();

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
