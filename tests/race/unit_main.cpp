/*
 * Runs every test registered in this program through the test runner.
 */
#include "runner/testrun.hpp"

int main() {
    testrun::test_main_static(testrun::registered_tests());
}
