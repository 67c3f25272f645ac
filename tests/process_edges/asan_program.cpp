// A test program built with the address sanitizer against the library as the build made it
// (in the default build, without the sanitizer): three hundred trivial tests, a crash and a
// stack overflow (these two only when asked for).

#include "testrun/testrun.hpp"
#include "tests/failure_endings/deep_recursion.hpp"

// trivial_100 to trivial_399.
// clang-format off
#define TRIVIAL(n) TR_TEST(trivial_##n) { TR_CHECK_EQ(n % 7, n - n / 7 * 7); }
#define TEN(n) TRIVIAL(n##0) TRIVIAL(n##1) TRIVIAL(n##2) TRIVIAL(n##3) TRIVIAL(n##4) \
               TRIVIAL(n##5) TRIVIAL(n##6) TRIVIAL(n##7) TRIVIAL(n##8) TRIVIAL(n##9)
#define HUNDRED(n) TEN(n##0) TEN(n##1) TEN(n##2) TEN(n##3) TEN(n##4) \
                   TEN(n##5) TEN(n##6) TEN(n##7) TEN(n##8) TEN(n##9)
// clang-format on

HUNDRED(1)
HUNDRED(2)
HUNDRED(3)

TR_TEST(crashes, testrun::ignore("crashes")) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TR_TEST(overflows_its_stack, testrun::ignore("overflows its stack")) {
    failure_probe::recurse(0);
}
