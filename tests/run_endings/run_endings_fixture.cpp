// A test program for the run-endings suite: beside a passing test, one that ends the process
// with exit and one that never ends. Portable, so that each system's way of catching them is
// checked (the crash reports suite holds the POSIX-only cases).

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"

TR_TEST(alpha_passes) {}

TR_TEST(exits_with_three, testrun::ignore("ends the process")) {
    testrun::println("leaving");
    std::exit(3);
}

TR_TEST(never_ends, testrun::ignore("runs until the process ends")) {
    testrun::println("under way");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
