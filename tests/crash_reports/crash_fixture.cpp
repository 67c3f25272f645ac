// A test program for the crash reports check: two passing tests, a slow one, and tests that each
// end the process in one way a test can crash. The slow and the crashing tests run only when
// asked for (--include-ignored with their names).

#undef NDEBUG  // the failed assertion must stay in every build type

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testrun/capture.hpp"
#include "testrun/entry.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"
#include "tests/failure_endings/deep_recursion.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_passed_bodies{0};
pthread_t g_main_thread;

// The crashing tests wait for the passing ones, so that a run on several threads has results
// in its reports before the crash; the pause lets the last completion reach the run loop.
void wait_for_the_passing_tests() {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (g_passed_bodies.load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(100ms);
}

void before_the_crash(const char* name) {
    testrun::println("{} is about to crash", name);
    wait_for_the_passing_tests();
}

}  // namespace

TR_TEST(alpha_passes) {
    testrun::println("alpha's line");
    ++g_passed_bodies;
}

TR_TEST(beta_passes) {
    ++g_passed_bodies;
}

TR_TEST(crash_by_null_write, testrun::ignore("crashes")) {
    before_the_crash("crash_by_null_write");
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TR_TEST(crash_by_bus_signal, testrun::ignore("crashes")) {
    before_the_crash("crash_by_bus_signal");
    raise(SIGBUS);
}

TR_TEST(crash_by_division, testrun::ignore("crashes")) {
    before_the_crash("crash_by_division");
    // Both operands unknown to the compiler, which would turn a division of 1 into compares.
    volatile int dividend = 1;
    volatile int zero = 0;
    volatile int quotient = dividend / zero;
    static_cast<void>(quotient);
}

TR_TEST(crash_by_trap, testrun::ignore("crashes")) {
    before_the_crash("crash_by_trap");
    __builtin_trap();
}

TR_TEST(crash_by_abort, testrun::ignore("crashes")) {
    before_the_crash("crash_by_abort");
    std::abort();
}

TR_TEST(crash_by_assert, testrun::ignore("crashes")) {
    before_the_crash("crash_by_assert");
    volatile bool holds = false;
    assert(holds);
}

TR_TEST(crash_by_overflow, testrun::ignore("crashes")) {
    before_the_crash("crash_by_overflow");
    failure_probe::recurse(0);
}

// On a thread the test starts through the runner: the crash is still the test's.
TR_TEST(crash_on_a_helper_thread, testrun::ignore("crashes")) {
    before_the_crash("crash_on_a_helper_thread");
    auto helper = testrun::unwrap(testrun::spawn_thread("helper", testrun::kDefaultStackSize, [] {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }));
    helper.join();
}

// On a thread started without the runner: the crash goes to the only test under way.
TR_TEST(crash_on_a_foreign_thread, testrun::ignore("crashes")) {
    before_the_crash("crash_on_a_foreign_thread");
    std::thread([] { raise(SIGSEGV); }).join();
}

// A stack overflow on a thread the test started without the runner, while other tests run: the
// thread still reports it, and the crash is put on the test that started it.
TR_TEST(overflow_on_a_foreign_thread, testrun::ignore("crashes")) {
    before_the_crash("overflow_on_a_foreign_thread");
    std::thread([] { failure_probe::recurse(0); }).join();
}

// Prints CRASH_FIXTURE_FLOOD_MIB mebibytes (50 by default), more than the crash report may have
// time to copy to standard error, then crashes.
TR_TEST(crash_after_a_flood, testrun::ignore("crashes")) {
    before_the_crash("crash_after_a_flood");
    const char* const mebibytes = std::getenv("CRASH_FIXTURE_FLOOD_MIB");
    const int lines = (mebibytes != nullptr ? std::atoi(mebibytes) : 50) * 1024;
    const std::string line(1023, 'y');
    for (int i = 0; i < lines; ++i) {
        testrun::println("{}", line);
    }
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Library code under test that ends the process, as a passing program would.
TR_TEST(exit_in_the_test, testrun::ignore("ends the process")) {
    before_the_crash("exit_in_the_test");
    std::exit(0);
}

TR_TEST(exit_on_a_foreign_thread, testrun::ignore("ends the process")) {
    before_the_crash("exit_on_a_foreign_thread");
    std::thread([] { std::exit(3); }).join();
}

TR_TEST(quick_exit_in_the_test, testrun::ignore("ends the process")) {
    before_the_crash("quick_exit_in_the_test");
    std::quick_exit(-2);
}

// The runner's own thread crashes, with no test to blame.
TR_TEST(crash_the_main_thread, testrun::ignore("crashes the runner")) {
    before_the_crash("crash_the_main_thread");
    pthread_kill(g_main_thread, SIGBUS);
    std::this_thread::sleep_for(60s);
}

// Prints more than a pipe holds: with --show-output the run loop's JSON record of this test
// blocks on a standard output that nobody reads, with the report lock held.
TR_TEST(floods_the_report, testrun::ignore("needs a reader")) {
    testrun::print(std::string(256 * 1024, 'x'));
    g_passed_bodies += 2;
}

void run_until_the_process_ends() {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
}

TR_TEST(eta_runs_until_the_end, testrun::ignore("runs until the process ends")) {
    testrun::println("eta is under way");
    run_until_the_process_ends();
}

TR_TEST(zeta_runs_until_the_end, testrun::ignore("runs until the process ends")) {
    run_until_the_process_ends();
}

int main() {
    g_main_thread = pthread_self();
    testrun::test_main_static(testrun::registered_tests_in_place());
}
