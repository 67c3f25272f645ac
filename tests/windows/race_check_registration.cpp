// The race check on Windows. The check drives its tool through POSIX process groups, signals and
// fork (race/), none of which Windows has, so it cannot run here. This program
// carries the check's registration all the same: listings and filters name the test as they do
// elsewhere, and running it fails with a message that says why, never passes.

#include "testrun/testrun.hpp"

namespace {

[[noreturn]] void refuse_without_posix() {
    TR_FAIL(
        "the exactly-once race check needs a POSIX system: it drives vask through fork, process "
        "groups and signals, which Windows does not have");
}

}  // namespace

// The registration stands where it stands in tests/stream_hook_race.cpp, so
// that the descriptor's source path, line and column are the same on every system
// (tests/race/check_race_registration.py sees that they stay so).
// clang-format off
#line 20 "tests/stream_hook_race.cpp"
TR_TEST(stream_and_hook_check_deliver_exactly_once, testrun::kind(testrun::TestKind::Integration)) {
    refuse_without_posix();
}
