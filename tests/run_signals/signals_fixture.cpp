// A test program for the run-ending checks: tests that wait until the run is told to end, quick
// ones, tests that change what a crash signal does (POSIX systems only), and tests that end the
// process in ways a report must survive. Every test but the quick ones runs only when asked for
// (--include-ignored with its name).
//
// RUN_SIGNALS_DIR names a directory: a waiting test creates "started-{name}" in it once it is
// under way (the sign the checking script waits for before it sends a signal), and ends when a
// file "release" appears there.

#if !defined(_WIN32)
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kLongestWait = 60s;

std::string in_signals_dir(const std::string& name) {
    const char* dir = std::getenv("RUN_SIGNALS_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

bool exists(const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        std::fclose(file);
        return true;
    }
    return false;
}

void touch(const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fclose(file);
    }
}

// Prints a line, says it is under way, and waits for the release (or the end of the process).
void wait_for_the_end(const char* name, std::size_t extra_output = 0) {
    testrun::println("{} is under way", name);
    if (extra_output != 0) {
        testrun::print(std::string(extra_output, 'x'));
    }
    touch(in_signals_dir(std::string("started-") + name));
    const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
    while (!exists(in_signals_dir("release")) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
}

void write_to_nowhere() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

TR_TEST(alpha_passes) {
    testrun::println("alpha's line");
}

TR_TEST(beta_passes) {}

TR_TEST(gamma_passes) {}

TR_TEST(waits_one, testrun::ignore("waits for the end")) {
    wait_for_the_end("waits_one");
}

TR_TEST(waits_two, testrun::ignore("waits for the end")) {
    wait_for_the_end("waits_two");
}

// Its interrupted record is larger than a pipe holds: writing it blocks on a reader that reads
// nothing.
TR_TEST(waits_with_much_output, testrun::ignore("waits for the end")) {
    wait_for_the_end("waits_with_much_output", 4 * 1024 * 1024);
}

// A check fails in a destructor while the thread unwinds from another failed check: nothing can
// unwind further, and the process ends by an abort.
namespace {
struct ChecksOnTheWayOut {
    ~ChecksOnTheWayOut() { TR_CHECK(false, "the destructor's check"); }
};

// A failure cannot leave a function that promises not to throw.
void fails_without_throwing() noexcept {
    TR_CHECK(false, "the noexcept function's check");
}
}  // namespace

TR_TEST(check_fails_while_unwinding, testrun::ignore("ends the process")) {
    testrun::println("before the failures");
    const ChecksOnTheWayOut on_the_way_out;
    TR_CHECK(false, "the body's check");
}

TR_TEST(check_fails_in_noexcept, testrun::ignore("ends the process")) {
    testrun::println("before the failure");
    fails_without_throwing();
}

// The detached thread outlives its test and crashes while two other tests run: no test can be
// blamed. The second of those starts only once this test's completion has come in, so this test
// has left the run's list of running tests when the thread crashes.
namespace {
std::atomic<int> g_held_tests_under_way{0};
}

TR_TEST(a_leaves_a_crashing_thread, testrun::ignore("crashes later")) {
    std::thread([] {
        const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
        while (g_held_tests_under_way.load() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        write_to_nowhere();
    }).detach();
}

TR_TEST(b_held_while_it_crashes, testrun::ignore("crashes later")) {
    ++g_held_tests_under_way;
    std::this_thread::sleep_for(kLongestWait);
}

TR_TEST(c_held_while_it_crashes, testrun::ignore("crashes later")) {
    ++g_held_tests_under_way;
    std::this_thread::sleep_for(kLongestWait);
}

#if !defined(_WIN32)

// Tests that change what a crash does, and tests that crash after them.
namespace {
void returning_handler(int) {}
}  // namespace

TR_TEST(resets_segv_to_default, testrun::ignore("changes a crash signal")) {
    std::signal(SIGSEGV, SIG_DFL);
}

TR_TEST(abort_handler_returns, testrun::ignore("changes a crash signal")) {
    struct sigaction action {};
    action.sa_handler = returning_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

TR_TEST(blocks_every_signal, testrun::ignore("changes a crash signal")) {
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, nullptr);
}

TR_TEST(then_crashes_by_null_write, testrun::ignore("crashes")) {
    testrun::println("about to crash");
    write_to_nowhere();
}

TR_TEST(then_crashes_by_abort, testrun::ignore("crashes")) {
    testrun::println("about to crash");
    std::abort();
}

// A test's own handler stays while the test runs, though another test ends meanwhile: it catches
// the signal the test raises. Of the two others, the second starts only once the first's
// completion has come in, which is after the first has ended.
namespace {
sigjmp_buf g_caught;
std::atomic<bool> g_second_under_way{false};

void jump_back(int) {
    siglongjmp(g_caught, 1);
}
}  // namespace

TR_TEST(keeps_its_handler_while_others_end, testrun::ignore("changes a crash signal")) {
    std::signal(SIGSEGV, jump_back);
    const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
    while (!g_second_under_way.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    if (sigsetjmp(g_caught, 1) == 0) {
        raise(SIGSEGV);
        TR_CHECK(false, "raise returned without the test's handler");
    }
    std::signal(SIGSEGV, SIG_DFL);
}

TR_TEST(keeps_one_ends_first, testrun::ignore("changes a crash signal")) {}

TR_TEST(keeps_two_ends_second, testrun::ignore("changes a crash signal")) {
    g_second_under_way.store(true);
}

#endif  // !defined(_WIN32)
