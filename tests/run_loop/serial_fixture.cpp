// Tests that need the process to themselves (testrun::serial) among tests that run in parallel,
// each checking for itself that nothing overlaps what it must not. Run with --test-threads 8 or
// more: every test of a wave waits for the whole wave to have started, which proves the wave
// ran in parallel and keeps its tests under way while the run loop decides what starts next.
// The run passes when no test saw another where it must not.

#include <atomic>
#include <thread>

#include "testrun/testrun.hpp"

namespace {

constexpr int kWaveSize = 6;

std::atomic<int> g_running{0};
std::atomic<bool> g_serial_running{false};
std::atomic<int> g_arrived[3];

// Counts the test among those under way for as long as it runs.
struct Running {
    Running() { ++g_running; }
    ~Running() { --g_running; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

void wave_member(int wave) {
    const Running here;
    TR_CHECK(!g_serial_running.load());
    ++g_arrived[wave];
    while (g_arrived[wave].load() < kWaveSize) {
        TR_CHECK(!g_serial_running.load());
        std::this_thread::yield();
    }
    TR_CHECK(!g_serial_running.load());
}

void alone() {
    TR_CHECK_EQ(g_running.load(), 0, "tests were under way when a serial test started");
    g_serial_running = true;
    {
        const Running here;
        // Long enough for a wrongly started test to show itself.
        for (int i = 0; i < 2000; ++i) {
            TR_CHECK_EQ(g_running.load(), 1, "a test started while a serial test ran");
            std::this_thread::yield();
        }
    }
    g_serial_running = false;
}

}  // namespace

TR_TEST(a_wave_1) {
    wave_member(0);
}
TR_TEST(a_wave_2) {
    wave_member(0);
}
TR_TEST(a_wave_3) {
    wave_member(0);
}
TR_TEST(a_wave_4) {
    wave_member(0);
}
TR_TEST(a_wave_5) {
    wave_member(0);
}
TR_TEST(a_wave_6) {
    wave_member(0);
}
TR_TEST(b_alone, testrun::serial()) {
    alone();
}
TR_TEST(c_wave_1) {
    wave_member(1);
}
TR_TEST(c_wave_2) {
    wave_member(1);
}
TR_TEST(c_wave_3) {
    wave_member(1);
}
TR_TEST(c_wave_4) {
    wave_member(1);
}
TR_TEST(c_wave_5) {
    wave_member(1);
}
TR_TEST(c_wave_6) {
    wave_member(1);
}
TR_TEST(d_alone, testrun::serial()) {
    alone();
}
TR_TEST(e_alone_again, testrun::serial()) {
    alone();
}
TR_TEST(f_wave_1) {
    wave_member(2);
}
TR_TEST(f_wave_2) {
    wave_member(2);
}
TR_TEST(f_wave_3) {
    wave_member(2);
}
TR_TEST(f_wave_4) {
    wave_member(2);
}
TR_TEST(f_wave_5) {
    wave_member(2);
}
TR_TEST(f_wave_6) {
    wave_member(2);
}
