// The hold on SIGPIPE that the thread writing a report keeps for a whole run: its writes to a
// closed pipe fail without the signal and leave none pending, the threads it starts and the
// tests it runs itself see the mask from before, and the mask comes back when it ends.

#include <pthread.h>
#include <signal.h>

#include <optional>

#include "runner/platform/pipe_signal_hold.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"
#include "tests/runner/os_pipe.hpp"

namespace {

bool pipe_signal_blocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Runs `body` with SIGPIPE blocked or not, as asked, and the mask as it was afterwards.
template <class Body>
void with_pipe_signal(bool blocked, Body body) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &before);
    body();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

testrun::Expected<void, testrun::IoError> write_to_closed_pipe() {
    const OsPipe pipe = make_pipe();
    close_fd(pipe.read_end);
    auto written = testrun::write_all_fd(pipe.write_end, "text");
    close_fd(pipe.write_end);
    return written;
}

// Whether a thread started now begins with SIGPIPE blocked.
bool started_thread_blocks_pipe_signal() {
    bool blocked = true;
    auto thread = testrun::spawn_thread("mask probe", testrun::kDefaultStackSize,
                                        [&blocked] { blocked = pipe_signal_blocked(); });
    TR_CHECK(thread.has_value());
    thread.value().join();
    return blocked;
}

}  // namespace

TR_TEST(pipe_signal_hold_blocks_for_its_life_and_starts_threads_with_the_mask_from_before) {
    with_pipe_signal(false, [] {
        {
            const testrun::platform::PipeSignalHold hold;
            TR_CHECK(pipe_signal_blocked());
            TR_CHECK(!started_thread_blocks_pipe_signal());
            const auto written = write_to_closed_pipe();
            TR_CHECK(!written && written.error().kind() == testrun::IoErrorKind::BrokenPipe);
            TR_CHECK(!pipe_signal_pending(), "the write's SIGPIPE was left pending");
            TR_CHECK(pipe_signal_blocked(), "the write gave up the hold");
            {
                const testrun::platform::PipeSignalHold::Lift lift;
                TR_CHECK(!pipe_signal_blocked());
                TR_CHECK(!started_thread_blocks_pipe_signal());
            }
            TR_CHECK(pipe_signal_blocked());
        }
        TR_CHECK(!pipe_signal_blocked());
        const testrun::platform::PipeSignalHold::Lift without_a_hold;
        TR_CHECK(!pipe_signal_blocked());
    });
}

// SIGPIPE blocked by the program itself: the hold changes nothing, and a SIGPIPE that was
// pending before a failed write is still pending after it.
TR_TEST(pipe_signal_hold_leaves_a_mask_that_blocks_it_already_alone) {
    with_pipe_signal(true, [] {
        pthread_kill(pthread_self(), SIGPIPE);
        {
            const testrun::platform::PipeSignalHold hold;
            TR_CHECK(started_thread_blocks_pipe_signal());
            const auto written = write_to_closed_pipe();
            TR_CHECK(!written && written.error().kind() == testrun::IoErrorKind::BrokenPipe);
            TR_CHECK(pipe_signal_pending(), "the SIGPIPE from before was taken");
        }
        TR_CHECK(pipe_signal_blocked());
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        int taken = 0;
        TR_CHECK_EQ(sigwait(&pipe, &taken), 0);
    });
}
