// The tests of a project that uses the runner: registered with TR_TEST, each one CTest test.

#include <string>

#include <testrun/testrun.hpp>

TR_TEST(adds_numbers) {
    TR_CHECK_EQ(1 + 1, 2);
}

TR_TEST(joins_words) {
    TR_CHECK_EQ(std::string("exactly") + " once", std::string("exactly once"));
}

TR_TEST(needs_a_network, testrun::ignore("no network here")) {
    TR_FAIL("an ignored test runs only when asked");
}
