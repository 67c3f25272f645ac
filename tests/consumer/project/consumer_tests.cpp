// The tests of a project that uses the runner, built as C++17: every way to register a test and
// every check, each registered test one CTest test.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <testrun/families.hpp>
#include <testrun/test_environment.hpp>
#include <testrun/testrun.hpp>

namespace {

// Counter raises this when built and lowers it when destroyed, so it reads 1 only while exactly
// one environment stands.
int g_environments_up = 0;

struct Counter {
    Counter() { ++g_environments_up; }
    ~Counter() { --g_environments_up; }
};

}  // namespace

TR_ENVIRONMENT(Counter);

TR_TEST(adds_numbers) {
    TR_CHECK_EQ(1 + 1, 2);
}

TR_TEST(joins_words) {
    TR_CHECK_EQ(std::string("exactly") + " once", std::string("exactly once"));
}

TR_TEST(needs_a_network, testrun::ignore("no network here")) {
    TR_FAIL("an ignored test runs only when asked");
}

TR_TEST(needs_a_printer) {
    testrun::skip("no printer here");
}

TR_TEST(sees_the_environment, testrun::serial()) {
    TR_CHECK_EQ(g_environments_up, 1);
}

TR_TEST(compares_and_contains) {
    const std::vector<int> primes{2, 3, 5, 7};
    TR_CHECK_LT(primes.size(), 5);
    TR_CHECK_LE(primes[0], 2);
    TR_CHECK_GT(primes[3], -1);
    TR_EXPECT_GE(primes[1], 3);
    TR_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
    // The difference is 0.5, while 1e-3 of either operand is about 1, so the pair passes
    // relatively though it is far outside the tolerance used just above.
    TR_EXPECT_NEAR_RELATIVE(1000.0, 1000.5, 1e-3);
    TR_CHECK_CONTAINS(std::string("exactly once"), "once");
    TR_CHECK_CONTAINS(primes, 5);
    TR_CHECK_FALSE(primes.empty());
}

// The members can stay protected because the fixture test's body uses items as an inherited
// member.
class Basket {
  protected:
    void set_up() { items.push_back("apple"); }
    void tear_down() { TR_CHECK(!items.empty()); }

    std::vector<std::string> items;
};

TR_TEST_F(Basket, holds_what_set_up_put) {
    TR_CHECK_EQ(items.size(), 1);
}

struct Sum {
    const char* label;
    int left;
    int right;
    int total;
};

const Sum kSums[] = {{"small", 1, 2, 3}, {"negative", -4, 1, -3}};

TR_TEST_EACH(sums, kSums, sum) {
    TR_CHECK_EQ(sum.left + sum.right, sum.total);
}

// The rows come back by value, so this table starts as a temporary, unlike kSums, which lives as
// long as the program.
std::vector<int> squares() {
    return {0, 1, 4};
}

TR_TEST_EACH(squares_are_not_negative, squares(), square) {
    TR_CHECK_GE(square, 0);
}

// T(0) gives both operands the same type: for double, 0.0 is compared with 0.0.
TR_TEST_TYPES(default_is_zero, T, int, long, double) {
    TR_CHECK_EQ(T{}, T(0));
}
