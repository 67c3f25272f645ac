// A test program with two environments (TR_ENVIRONMENT) for the run-endings suite. Each says on
// standard error what it goes through; ENVIRONMENT_FIXTURE_FAIL names the step that fails
// ("first.set_up", "second.set_up", "first.tear_down").

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testrun/test_environment.hpp"
#include "testrun/testrun.hpp"

namespace {

bool g_first_up = false;
bool g_second_up = false;

void step(const char* environment, const char* what) {
    std::fprintf(stderr, "environment: %s %s\n", environment, what);
    std::fflush(stderr);
    const char* failing = std::getenv("ENVIRONMENT_FIXTURE_FAIL");
    if (failing != nullptr && std::string(environment) + "." + what == failing) {
        TR_FAIL("{} {} fails", environment, what);
    }
}

// Both optional calls.
struct First {
    First() { step("first", "made"); }
    void set_up() {
        step("first", "set_up");
        g_first_up = true;
    }
    void tear_down() { step("first", "tear_down"); }
    ~First() { std::fprintf(stderr, "environment: first destroyed\n"); }
};

// Set up, never torn down: only destroyed.
struct Second {
    void set_up() {
        step("second", "set_up");
        g_second_up = true;
    }
    ~Second() { std::fprintf(stderr, "environment: second destroyed\n"); }
};

}  // namespace

TR_ENVIRONMENT(First);
TR_ENVIRONMENT(Second);

TR_TEST(passes) {}

TR_TEST(sees_both_set_up) {
    TR_CHECK(g_first_up && g_second_up);
}
