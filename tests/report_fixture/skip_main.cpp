// Tests that skip themselves as they run (testrun::skip), beside a test ignored by its attribute,
// run on one thread in name order: every report shows a skipped test as it shows an ignored one,
// after the test's start.

#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"

TR_TEST(ignored_with_reason, testrun::ignore("needs a network")) {
    TR_FAIL("an ignored test never runs");
}

TR_TEST(passes) {}

TR_TEST(skips_after_a_failed_check) {
    TR_EXPECT(1 + 1 == 3);
    testrun::skip("too late: a check failed");
}

TR_TEST(skips_as_should_panic, testrun::should_panic()) {
    testrun::skip("no device attached");
}

TR_TEST(skips_with_reason) {
    testrun::println("looking for the device");
    testrun::skip("no device attached");
}

TR_TEST(skips_without_reason) {
    testrun::skip();
}
