// Tests that end in every way the reports distinguish (passes, failures with and without output
// or text, ignores, a time limit, a benchmark run as a test), run on one thread in name order.

#include <chrono>
#include <string>
#include <thread>

#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"

TR_TEST(adds_numbers) {
    testrun::println("adding {} and {}", 2, 3);
    TR_CHECK_EQ(2 + 3, 5);
}

TR_BENCH(bench_runs_once_as_test, bencher) {
    testrun::println("benchmark body ran");
    bencher.iter([] { return std::string("bench").size(); });
}

TR_TEST(compares_strings) {
    testrun::println("about to compare");
    TR_CHECK_EQ(std::string("left"), std::string("right"));
}

TR_TEST(ignored_plain, testrun::ignore()) {
    TR_FAIL("an ignored test never runs");
}

TR_TEST(ignored_with_reason, testrun::ignore("needs a network")) {
    TR_FAIL("an ignored test never runs");
}

TR_TEST(panics_as_expected, testrun::should_panic()) {
    TR_FAIL("any failure will do");
}

TR_TEST(panics_with_expected_text, testrun::should_panic("boom")) {
    TR_FAIL("it went boom here");
}

TR_TEST(panics_with_other_text, testrun::should_panic("boom")) {
    TR_FAIL("it fizzled");
}

TR_TEST(should_panic_but_returns, testrun::should_panic()) {
    testrun::println("returning");
}

// Run with a critical time of 2 ms for integration tests and --ensure-time.
TR_TEST(sleeps_past_its_limit, testrun::kind(testrun::TestKind::Integration)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Output that each machine-read format must escape: markup, quotes, a tab, a control
// character, an invalid UTF-8 byte and a character beyond ASCII.
TR_TEST(writes_awkward_output) {
    testrun::print("markup <?xml ]]> & \"quotes\" \\ tab\there\n");
    testrun::print("control \x01 invalid \xff caf\xc3\xa9\n");
    TR_FAIL("awkward output written");
}
