// A small test program for the engine end-to-end suite: three passing tests (one prints), and
// two that run only when asked for: one fails, one ends the process in the middle of the run.

#include <cstdlib>
#include <iostream>

#include "testrun/testrun.hpp"

TR_TEST(alpha_passes) {
    TR_CHECK_EQ(1 + 1, 2);
}

TR_TEST(beta_prints) {
    std::cout << "beta's line\n";
}

TR_TEST(gamma_passes) {
    TR_CHECK(true);
}

TR_TEST(on_request_exits_midway, testrun::ignore("ends the process")) {
    std::exit(0);
}

TR_TEST(on_request_fails, testrun::ignore("fails")) {
    TR_FAIL("failed on request");
}
