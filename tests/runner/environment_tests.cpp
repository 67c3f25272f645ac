// Every setting the runner takes from the environment is read through an injected lookup, so
// these tests never touch the process's own environment.

#include <cstddef>
#include <string>

#include "runner/failure_report/reporter.hpp"
#include "runner/run/run_one.hpp"
#include "runner/run_report/terminal/terminfo_search.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/cli_fake_env.hpp"

using cli_fake_env::FakeEnv;

TR_TEST(backtrace_style_comes_from_the_lookup) {
    struct Case {
        const char* value;
        testrun::BacktraceStyle style;
    };
    // An unset variable and `0` both turn backtraces off, and `full` has a style of its own. A
    // word with no special meaning, here `yes`, counts as `1`.
    const Case cases[] = {
        {nullptr, testrun::BacktraceStyle::Off}, {"0", testrun::BacktraceStyle::Off},
        {"1", testrun::BacktraceStyle::Short},   {"yes", testrun::BacktraceStyle::Short},
        {"full", testrun::BacktraceStyle::Full},
    };
    for (const Case& c : cases) {
        FakeEnv env;
        // Null stands for an unset variable: the environment stays empty, so this case goes
        // through the same lookup as the others.
        if (c.value != nullptr) {
            env = FakeEnv{{"TESTRUN_BACKTRACE", c.value}};
        }
        TR_CHECK(testrun::read_backtrace_style(env.lookup()) == c.style, "TESTRUN_BACKTRACE={}",
                 c.value != nullptr ? c.value : "(unset)");
    }
}

TR_TEST(worker_stack_size_comes_from_the_lookup) {
    struct Case {
        const char* value;
        std::size_t size;
    };
    // `0` is taken as a size and does not mean the default. A value that is not a number falls
    // back to the default without an error.
    const Case cases[] = {
        {nullptr, testrun::kDefaultStackSize},
        {"0", 0},
        {"65536", 65536},
        {"lots", testrun::kDefaultStackSize},
    };
    for (const Case& c : cases) {
        FakeEnv env;
        if (c.value != nullptr) {
            env = FakeEnv{{"TESTRUN_MIN_STACK", c.value}};
        }
        TR_CHECK_EQ(testrun::read_worker_stack_size(env.lookup()), c.size, "TESTRUN_MIN_STACK={}",
                    c.value != nullptr ? c.value : "(unset)");
    }
}

TR_TEST(terminal_lookup_takes_its_five_variables_from_the_lookup) {
    FakeEnv env{{"TERM", "xterm"}, {"TERMINFO", "/t"}, {"HOME", "/h"}};
    const auto environment = testrun::terminfo::LookupEnvironment::from(env.lookup());
    TR_CHECK_EQ(environment.term, std::optional<std::string>("xterm"));
    TR_CHECK_EQ(environment.terminfo, std::optional<std::string>("/t"));
    TR_CHECK_EQ(environment.home, std::optional<std::string>("/h"));
    TR_CHECK(!environment.terminfo_dirs && !environment.msyscon);
    // Three variables are set but five are asked for, so the two absent ones were looked up as
    // well, and nothing beyond the five was.
    TR_CHECK_EQ(env.asked().size(), 5u);
}
