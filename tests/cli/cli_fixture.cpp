// A small test program for the command-line end-to-end suite: one passing test, one benchmark
// and one ignored test, so listings and runs have a known shape.

#include "testrun/bencher.hpp"
#include "testrun/testrun.hpp"

TR_TEST(alpha_passes) {
    TR_CHECK_EQ(1 + 1, 2);
}

TR_BENCH(beta_bench, bencher) {
    bencher.iter([] { return 42; });
}

TR_TEST(gamma_ignored, testrun::ignore("slow")) {
    TR_FAIL("an ignored test never runs");
}
