// The `main` of a test program whose sources only register tests (target testrun::main).

#include "testrun/entry.hpp"
#include "testrun/failure.hpp"
#include "testrun/registration.hpp"

int main() {
    testrun::test_main_static(testrun::registered_tests_in_place());
#if defined(_WIN32)
    // A run that fails already ends here without static destruction. A run that passes does so
    // too on Windows: there the C++ runtime's teardown deletes its thread-specific keys, and the
    // thread library's lock for them can stay taken after many worker threads have ended (a
    // passed parallel run then never ended).
    testrun::exit_process(0);
#endif
}
