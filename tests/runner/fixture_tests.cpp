// Fixture tests: the order of their steps on every path, the fixture's members in the body, and
// their names and positions. The fixture tests registered here pass when the runner runs them;
// the checks below run them again on their own thread, with a step made to fail.

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "registered.hpp"
#include "testrun/failure.hpp"
#include "testrun/families.hpp"
#include "testrun/records.hpp"
#include "testrun/testrun.hpp"

namespace {

// Set by the checks below for the steps they run on their own thread; a run by the runner sees
// neither.
thread_local std::vector<std::string>* t_steps = nullptr;
thread_local std::vector<std::string> t_failing;

void step(const std::string& name) {
    if (t_steps != nullptr) {
        t_steps->push_back(name);
    }
    if (std::find(t_failing.begin(), t_failing.end(), name) != t_failing.end()) {
        if (name == "body throws") {
            throw std::runtime_error("thrown by the body");
        }
        TR_FAIL("{} failed", name);
    }
}

class Counter {
  public:
    Counter() { step("constructor"); }
    ~Counter() {
        if (t_steps != nullptr) {
            t_steps->push_back("destructor");
        }
    }

  protected:
    void set_up() {
        step("set_up");
        count = 1;
    }
    void tear_down() { step("tear_down"); }

    int count = 0;
};

struct Plain {
    int value = 7;
};

}  // namespace

constexpr std::size_t kStepsLine = __LINE__ + 2;
TR_SUITE("fixtures") {
    TR_TEST_F(Counter, steps) {
        TR_CHECK_EQ(count, 1);
        step("body");
        step("body throws");
    }

    TR_TEST_F(Plain, steps) {
        TR_CHECK_EQ(value, 7);
    }

    TR_TEST_F(Plain, fails, testrun::should_panic("as marked")) {
        TR_FAIL("fails as marked");
    }
}

// Each case makes some steps fail: the first failure ends the test, every step after the
// constructor is torn down, and each failure has its own report.
TR_TEST(fixture_steps_run_and_tear_down_on_every_path) {
    struct Case {
        std::vector<std::string> failing;
        std::vector<std::string> steps;
        std::string ending;  // the message the test ends with, or none
    };
    const std::vector<std::string> all = {"constructor", "set_up",    "body",
                                          "body throws", "tear_down", "destructor"};
    const std::vector<std::string> without_body = {"constructor", "set_up", "tear_down",
                                                   "destructor"};
    const Case cases[] = {
        {{}, all, ""},
        {{"set_up"}, without_body, "set_up failed"},
        {{"body"}, {"constructor", "set_up", "body", "tear_down", "destructor"}, "body failed"},
        {{"body throws"}, all, "thrown by the body"},
        {{"tear_down"}, all, "tear_down failed"},
        {{"body", "tear_down"},
         {"constructor", "set_up", "body", "tear_down", "destructor"},
         "body failed"},
        {{"set_up", "tear_down"}, without_body, "set_up failed"},
        {{"constructor"}, {"constructor"}, "constructor failed"},
    };
    const testrun::TestDescriptor& test = own_table::test("fixtures::Counter::steps");
    for (const Case& c : cases) {
        std::vector<std::string> steps;
        t_steps = &steps;
        t_failing = c.failing;
        const testrun::CaughtFailures caught = testrun::failures_of(test.function.test);
        t_steps = nullptr;
        t_failing.clear();
        const std::string failing = c.failing.empty() ? "nothing" : c.failing.front();
        TR_EXPECT_EQ(steps, c.steps, "{} failing", failing);
        TR_EXPECT_EQ(caught.ended, !c.ending.empty(), "{} failing", failing);
        if (caught.ended) {
            TR_EXPECT_EQ(caught.messages.back(), c.ending, "{} failing", failing);
        }
        // A failure after the first is reported as on its own, not as one raised while
        // another was handled (which would show every frame).
        if (std::getenv("TESTRUN_BACKTRACE") == nullptr) {
            TR_EXPECT(caught.reports.find("stack backtrace") == std::string::npos, "{}",
                      caught.reports);
        }
        for (const std::string& failed : c.failing) {
            if (failed != "body throws") {
                TR_EXPECT(caught.reports.find(failed + " failed\n") != std::string::npos,
                          "no report of {}:\n{}", failed, caught.reports);
            }
        }
    }
}

// Named Fixture::name in the suite, two fixtures with tests of the same name, at the fixture's
// name as written, with attributes.
TR_TEST(fixture_tests_are_named_after_their_fixture_and_stand_at_its_name) {
    const testrun::TestDescriptor& counter = own_table::test("fixtures::Counter::steps");
    TR_EXPECT_EQ(counter.start_line, kStepsLine);
    TR_EXPECT_EQ(counter.start_col, 15u);
    TR_EXPECT_EQ(counter.end_col, counter.start_col + std::string_view("Counter, steps").size());
    TR_EXPECT_EQ(own_table::test("fixtures::Plain::steps").start_line, kStepsLine + 6);
    const testrun::TestDescriptor& fails = own_table::test("fixtures::Plain::fails");
    TR_EXPECT(fails.should_panic.mode == testrun::ShouldPanicMode::YesWithText);
    TR_EXPECT_EQ(fails.should_panic.expected, "as marked");
}
