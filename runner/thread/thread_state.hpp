#pragma once
// What a Thread's owner and the running thread share. A thread's body is whatever derives from
// Thread::State: spawn_thread's holds a function object, and the run loop's test workers hold
// their test, so that starting one allocates its state and nothing else.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/native_thread.hpp"
#include "testrun/capture.hpp"
#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"
#include "testrun/thread.hpp"

namespace testrun {

struct Thread::State : platform::ThreadStart {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    virtual ~State() = default;

    // Starts the thread on `state`, which has its name set. The thread inherits the starting
    // thread's capture, failure log and test; a failure that ends it is added to that log.
    static Expected<Thread, IoError> start(std::shared_ptr<State> state, std::size_t stack_size);

    // On the thread: the body, and then, before the thread is done, the end of what the body
    // holds. `self` is the thread's share of this state, for handles that must keep it alive.
    virtual void run_body(const std::shared_ptr<State>& self) = 0;
    virtual void drop_body() noexcept = 0;
    // The thread runs a test of its own (a test's worker), whatever thread started it.
    virtual bool runs_a_test() const noexcept { return false; }

    std::string name;
    CaptureHandle capture;
    std::uint64_t test_mark = 0;  // a crash of the thread is put on its starter's test
    FailureLogHandle failures;    // the starting test's, so its non-fatal checks count there
    platform::NativeThreadHandle handle{};
    std::atomic<bool> failed{false};
    bool joined = false;
    // The thread's signal stack, left to the join when the thread's body is done; or
    // kLetGo once the owner has let the thread go, which then clears and hands back its own.
    std::atomic<std::uintptr_t> signal_stack{0};
    // The thread's own share, handed over when it starts: the owner may be gone already
    // (detached) while the thread runs.
    std::shared_ptr<State> for_the_thread;
};

// The name the calling thread was started with, in its state, for as long as the thread runs
// and goes by it; null on a thread the runner did not start or that was renamed since.
const std::string* started_thread_name() noexcept;

}  // namespace testrun
