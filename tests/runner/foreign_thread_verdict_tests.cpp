// Threads a test starts without the runner (std::thread, pthread_create) carry the test: a failed
// check there ends only that thread (fatal) or lets it go on (non-fatal) and fails the test; what
// they print lands in the test's capture; pthread_exit ends a thread as it ends any other. On
// Windows the link puts the runner in front of the thread library's pthread_create.
// (failures_of stands for the test: it runs its body as a test's body runs.)

#include <pthread.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "runner/checks/failure_log.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

using testrun::CaughtFailures;

void* fail_fatally(void*) {
    TR_CHECK_EQ(1, 2, "on a raw thread");
    return nullptr;
}

void on_a_raw_thread(void* (*routine)(void*)) {
    pthread_t thread{};
    TR_CHECK_EQ(pthread_create(&thread, nullptr, routine, nullptr), 0);
    pthread_join(thread, nullptr);
}

TR_TEST(foreign_thread_verdicts_a_failed_check_fails_the_test_that_started_the_thread) {
    struct Case {
        const char* what;
        void (*body)();
        const char* message;
        const char* printed;  // what the thread printed after the check, or null: nothing
    };
    const Case cases[] = {
        {"fatal, on a std::thread",
         [] {
             std::thread([] {
                 std::cout << "before\n";
                 TR_CHECK_EQ(1, 2, "on a std::thread");
                 std::cout << "after\n";
             }).join();
         },
         "on a std::thread", nullptr},
        {"non-fatal, on a std::thread",
         [] {
             std::thread([] {
                 std::cout << "before\n";
                 TR_EXPECT_EQ(1, 2, "on a std::thread");
                 std::cout << "after\n";
             }).join();
         },
         "on a std::thread", "after\n"},
        {"fatal, on a raw thread", [] { on_a_raw_thread(fail_fatally); }, "on a raw thread",
         nullptr},
        {"fatal, on a raw thread of a std::thread",
         [] { std::thread([] { on_a_raw_thread(fail_fatally); }).join(); }, "on a raw thread",
         nullptr},
        {"fatal, on a std::thread of a spawned thread",
         [] {
             testrun::unwrap(testrun::spawn_thread("spawned", 256 * 1024, [] {
                 std::thread([] { TR_CHECK_EQ(1, 2, "on a std::thread"); }).join();
             })).join();
         },
         "on a std::thread", nullptr},
    };
    for (const Case& c : cases) {
        const CaughtFailures caught = testrun::failures_of(c.body);
        TR_EXPECT(!caught.ended, "case: {}", c.what);
        TR_EXPECT_EQ(caught.messages.size(), 1u, "case: {}: {}", c.what, caught.messages);
        if (!caught.messages.empty()) {
            TR_EXPECT_CONTAINS(caught.messages.front(), c.message, "case: {}", c.what);
        }
        TR_EXPECT_MATCHES(caught.reports, "\nthread '<unnamed>' \\(\\d+\\) panicked at ",
                          "case: {}", c.what);
        const std::string::size_type after = caught.reports.find("after\n");
        TR_EXPECT_EQ(after != std::string::npos, c.printed != nullptr, "case: {}: {}", c.what,
                     caught.reports);
    }
}

#if !defined(_WIN32)
// pthread_exit ends the thread it is called on, as returning would: no failure, and the
// clean-up of what the thread held runs. (POSIX systems: it unwinds the thread there.)
TR_TEST(foreign_thread_verdicts_pthread_exit_on_a_started_thread_is_no_failure) {
    std::atomic<int> cleaned_up{0};
    struct CleanUp {
        std::atomic<int>& count;
        ~CleanUp() { ++count; }
    };
    bool spawned_failed = true;
    const CaughtFailures caught = testrun::failures_of([&] {
        std::thread([&] {
            const CleanUp clean_up{cleaned_up};
            pthread_exit(nullptr);
        }).join();
        spawned_failed = testrun::unwrap(testrun::spawn_thread("exiting", 256 * 1024, [&] {
                             const CleanUp clean_up{cleaned_up};
                             pthread_exit(nullptr);
                         })).join();
    });
    TR_CHECK(caught.messages.empty(), "{}", caught.messages);
    TR_CHECK(!spawned_failed);
    TR_CHECK_EQ(cleaned_up.load(), 2);
}
#endif

// A thread started where no test runs takes nothing (a failure there ends the process as before).
TR_TEST(foreign_thread_verdicts_a_thread_takes_the_log_and_capture_of_its_starter) {
    testrun::FailureLogHandle seen_log;
    testrun::CaptureHandle seen_capture;
    const auto look = [&] {
        std::thread([&] {
            seen_log = testrun::current_failure_log();
            seen_capture = testrun::current_capture();
        }).join();
    };
    look();
    TR_CHECK(seen_log == testrun::current_failure_log());
    TR_CHECK(seen_capture == testrun::current_capture());
    const testrun::FailureLogHandle none = testrun::set_current_failure_log(nullptr);
    const testrun::CaptureHandle no_capture = testrun::set_current_capture(nullptr);
    look();
    testrun::set_current_capture(no_capture);
    testrun::set_current_failure_log(none);
    TR_CHECK(seen_log == nullptr);
    TR_CHECK(seen_capture == nullptr);
}

}  // namespace
