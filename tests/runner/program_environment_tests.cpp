// The program's environments (TR_ENVIRONMENT): the calls each type gets, their order, and what a
// failure in set-up or tear-down does to the others.

#include <stdexcept>
#include <string>
#include <vector>

#include "runner/run/environments.hpp"
#include "testrun/failure.hpp"
#include "testrun/test_environment.hpp"
#include "testrun/testrun.hpp"

namespace {

// Each test's own: the stack runs on the test's thread, and the tests run side by side.
thread_local std::vector<std::string> g_calls;
thread_local std::string g_failing;  // "<name>.<call>" fails when made

void note(const std::string& name, const std::string& call) {
    g_calls.push_back(name + "." + call);
    if (g_failing == g_calls.back()) {
        TR_FAIL("{} fails", g_calls.back());
    }
}

template <char Name>
struct Full {
    Full() { note(std::string(1, Name), "make"); }
    void set_up() { note(std::string(1, Name), "set_up"); }
    void tear_down() {
        if (g_failing == std::string(1, Name) + ".throw") {
            throw std::runtime_error("thrown in tear-down");
        }
        note(std::string(1, Name), "tear_down");
    }
    ~Full() { g_calls.push_back(std::string(1, Name) + ".destroy"); }
};

// Neither set_up nor tear_down: only made and destroyed.
struct Bare {
    Bare() { g_calls.emplace_back("bare.make"); }
    ~Bare() { g_calls.emplace_back("bare.destroy"); }
};

template <class T>
constexpr testrun::detail::EnvironmentRegistration registration_of(const char* name) {
    return {name, "tests/runner/program_environment_tests.cpp", 1,
            &testrun::detail::set_up_environment<T>, &testrun::detail::tear_down_environment<T>};
}

constexpr auto kA = registration_of<Full<'a'>>("a");
constexpr auto kB = registration_of<Bare>("bare");
constexpr auto kC = registration_of<Full<'c'>>("c");

struct Outcome {
    bool set_up = false;
    bool torn_down = false;
    std::string reports;  // the failure reports, as the standard error would show them
};

// Sets up a, bare and c, then tears them down when set-up held; with `failing` made to fail.
Outcome run_stack(const std::string& failing) {
    g_calls.clear();
    g_failing = failing;
    Outcome outcome;
    outcome.reports = testrun::failures_of([&] {
                          testrun::EnvironmentStack stack({&kA, &kB, &kC});
                          outcome.set_up = stack.set_up();
                          if (outcome.set_up) {
                              outcome.torn_down = stack.tear_down();
                          }
                      }).reports;
    return outcome;
}

TR_TEST(program_environment_order_and_failures) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* failing;
        bool set_up;
        bool torn_down;
        Calls calls;
    };
    const Case cases[] = {
        {"",
         true,
         true,
         {"a.make", "a.set_up", "bare.make", "c.make", "c.set_up", "c.tear_down", "c.destroy",
          "bare.destroy", "a.tear_down", "a.destroy"}},
        // Those set up before the failure are torn down; the failing one is destroyed.
        {"c.set_up",
         false,
         false,
         {"a.make", "a.set_up", "bare.make", "c.make", "c.set_up", "c.destroy", "bare.destroy",
          "a.tear_down", "a.destroy"}},
        {"a.make", false, false, {"a.make"}},
        // A failed tear-down fails the run; the others are torn down all the same.
        {"c.tear_down",
         true,
         false,
         {"a.make", "a.set_up", "bare.make", "c.make", "c.set_up", "c.tear_down", "c.destroy",
          "bare.destroy", "a.tear_down", "a.destroy"}},
        {"a.throw",
         true,
         false,
         {"a.make", "a.set_up", "bare.make", "c.make", "c.set_up", "c.tear_down", "c.destroy",
          "bare.destroy", "a.destroy"}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_stack(c.failing);
        TR_CHECK_EQ(outcome.set_up, c.set_up, "failing: {}", c.failing);
        TR_CHECK_EQ(outcome.torn_down, c.torn_down, "failing: {}", c.failing);
        TR_CHECK_EQ(g_calls, c.calls, "failing: {}", c.failing);
    }
}

TR_TEST(program_environment_failures_are_reported) {
    TR_CHECK_MATCHES(
        run_stack("c.set_up").reports,
        "panicked at tests/runner/program_environment_tests.cpp:\\d+:\\d+:\nc\\.set_up "
        "fails\n");
    // An exception is reported where the environment was registered.
    TR_CHECK_MATCHES(run_stack("a.throw").reports,
                     "panicked at tests/runner/program_environment_tests.cpp:1:1:\nthrown in "
                     "tear-down\n");
}

}  // namespace
