// A test program for the thread-verdicts suite: tests whose threads fail checks in every way a
// test can start a thread (spawn_thread, std::thread, pthread_create, threads of those), on time
// and after the test has ended, beside tests that pass. Each failing test must fail, and only it.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <semaphore>
#include <thread>

#include "testrun/families.hpp"
#include "testrun/test_environment.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

// A thread a test leaves behind, let go by a later test (or the program's environment).
struct LeftBehind {
    std::binary_semaphore go{0};
    std::optional<testrun::Thread> thread;
    std::binary_semaphore started{0};

    void start(void (*body)()) {
        thread = testrun::unwrap(testrun::spawn_thread("left_behind", 256 * 1024, [this, body] {
            go.acquire();
            body();
        }));
        started.release();
    }
    // On several threads the test that starts it may not have got that far yet; run without
    // that test, there is nothing to wait for.
    void let_fail(std::chrono::seconds patience = std::chrono::seconds(0)) {
        if (started.try_acquire_for(patience)) {
            go.release();
            thread->join();
            thread.reset();
        }
    }
};

LeftBehind g_after_the_test;
LeftBehind g_after_the_run;

void* fail_on_a_raw_thread(void*) {
    TR_CHECK_EQ(3, 4, "on a thread of a thread");
    return nullptr;
}

struct FailsAsThreadEnds {
    bool armed = false;
    ~FailsAsThreadEnds() {
        if (armed) {
            TR_EXPECT_EQ(5, 6, "in a thread_local destructor");
        }
    }
};
thread_local FailsAsThreadEnds t_fails_as_thread_ends;

struct ChecksAsThreadEnds {
    bool armed = false;
    ~ChecksAsThreadEnds() {
        if (armed) {
            TR_CHECK_EQ(7, 8, "a fatal check in a thread_local destructor");
        }
    }
};
thread_local ChecksAsThreadEnds t_checks_as_thread_ends;

// Lets a helper left behind by the last test fail after the reports are closed.
struct AfterTheRun {
    void tear_down() { g_after_the_run.let_fail(); }
};

}  // namespace

TR_ENVIRONMENT(AfterTheRun);

TR_TEST(a_passes) {}

TR_TEST(dropped_helper_fails) {
    std::atomic<bool> failed{false};
    {
        struct Tell {
            std::atomic<bool>& flag;
            ~Tell() { flag = true; }
        };
        // The handle goes at once: the thread runs on without an owner.
        static_cast<void>(testrun::spawn_thread("dropped", 256 * 1024, [&failed] {
            const Tell tell{failed};
            TR_CHECK_EQ(1, 2, "on a dropped helper");
        }));
    }
    while (!failed) {
        std::this_thread::yield();
    }
}

TR_TEST(fails_after_it_ended) {
    g_after_the_test.start([] { TR_CHECK_EQ(1, 2, "after its test ended"); });
}

TR_TEST(joined_helper_fails) {
    auto helper = testrun::unwrap(testrun::spawn_thread(
        "joined", 256 * 1024, [] { TR_CHECK_EQ(1, 2, "on a joined helper"); }));
    static_cast<void>(helper.join());  // whatever the test makes of it
}

TR_TEST(m_passes) {
    std::cout << "m_passes printed this\n";
}

TR_TEST(nested_thread_fails) {
    std::thread([] {
        pthread_t raw{};
        if (pthread_create(&raw, nullptr, fail_on_a_raw_thread, nullptr) == 0) {
            pthread_join(raw, nullptr);
        }
    }).join();
}

void leave_by_pthread_exit() {
    std::cout << "leaving by pthread_exit\n";
    pthread_exit(nullptr);
}

#if defined(_WIN32)
// There the thread library's pthread_exit jumps to the thread's start, past everything on the
// thread's stack: the test would never come to an end.
TR_TEST(pthread_exit_in_the_body, testrun::ignore("pthread_exit does not unwind on Windows")) {
    leave_by_pthread_exit();
}
TR_TEST(pthread_exit_in_a_fixture_body,
        testrun::ignore("pthread_exit does not unwind on Windows")) {}
TR_TEST(pthread_exit_in_a_throws_check,
        testrun::ignore("pthread_exit does not unwind on Windows")) {}
#else
TR_TEST(pthread_exit_in_the_body) {
    leave_by_pthread_exit();
}

// Its tear-down and destructor run as the thread unwinds; the unwinding goes on to the test's end.
struct Workbench {
    void tear_down() { std::cout << "torn down as the thread ended\n"; }
    ~Workbench() { std::cout << "destroyed as the thread ended\n"; }
};

TR_TEST_F(Workbench, pthread_exit_in_a_fixture_body) {
    leave_by_pthread_exit();
}

// Ending the thread is nothing the check's expression threw.
TR_TEST(pthread_exit_in_a_throws_check) {
    TR_CHECK_THROWS(leave_by_pthread_exit(), std::exception);
}
#endif

TR_TEST(std_thread_fails) {
    std::thread([] {
        std::cout << "printed on the std::thread\n";
        TR_CHECK_EQ(1, 2, "on a std::thread");
        std::cout << "never printed\n";
    }).join();
}

TR_TEST(std_thread_goes_on_after_a_non_fatal_check) {
    std::thread([] {
        TR_EXPECT_EQ(1, 2, "a non-fatal check on a std::thread");
        std::cout << "went on after it\n";
    }).join();
}

TR_TEST(thread_local_destructor_fails) {
    t_fails_as_thread_ends.armed = true;
}

TR_TEST(y_passes) {}

TR_TEST(zz_lets_the_left_helper_fail) {
    g_after_the_test.let_fail(std::chrono::seconds(60));
}

// Run on their own (--ignored): they end the process.

TR_TEST(fails_after_the_run, testrun::ignore("its helper fails as the program ends")) {
    g_after_the_run.start([] { TR_CHECK_EQ(1, 2, "after the run's reports were closed"); });
}

TR_TEST(thread_local_destructor_check_cannot_unwind, testrun::ignore("ends the process")) {
    t_checks_as_thread_ends.armed = true;
}

TR_TEST(waits_beside_it, testrun::ignore("runs beside a test that ends the process")) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
}
