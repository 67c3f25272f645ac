// The `main` of a test program whose sources only register tests (target testrun::main).

#include "testrun/entry.hpp"
#include "testrun/registration.hpp"

int main() {
    testrun::test_main_static(testrun::registered_tests());
}
