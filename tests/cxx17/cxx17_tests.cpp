// A test file compiled as C++17: every check form, registration with attributes, suites and a
// benchmark, with each header a test file may include. The library itself is C++20.

#if __cplusplus >= 202002L
#error "this file is for a C++17 build"
#endif

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/checks.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/entry.hpp"
#include "testrun/expected.hpp"
#include "testrun/failure.hpp"
#include "testrun/fmt_rendering.hpp"
#include "testrun/location.hpp"
#include "testrun/operand.hpp"
#include "testrun/poison_mutex.hpp"
#include "testrun/records.hpp"
#include "testrun/registration.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

#if defined(__clang__)
constexpr bool defined_by_clang = true;
#else
constexpr bool defined_by_clang = false;
#endif

// The failure message of the only check in `body`.
std::string message_of(const std::function<void()>& body) {
    // A body in which nothing fails yields the placeholder, which lacks the text a caller looks
    // for, so the caller's own check fails and shows why.
    return testrun::failure_message(body).value_or("(no failure)");
}

// Reads the first character only: "7" gives '7' - '0' = 7, and empty text gives the error "empty",
// so one helper serves both the value and the error path of expect.
testrun::Expected<int, std::string> parsed(const char* text) {
    if (text[0] == '\0') {
        return testrun::Unexpected(std::string("empty"));
    }
    return static_cast<int>(text[0] - '0');
}

TR_TEST(every_check_form_holds) {
    const std::string text = "haystack";
    const std::vector<int> numbers{1, 2, 3};
    TR_CHECK(!text.empty());
    TR_CHECK(!text.empty(), "the text is {}", text.size());
    TR_CHECK_FALSE(text.empty());
    TR_CHECK_EQ(numbers.size(), 3);
    TR_CHECK_NE(text, "needle");
    // The built-in comparison would convert -1 to the largest unsigned value and be false; this
    // holds only if the check compares the mathematical values.
    TR_CHECK_LT(-1, 1u);
    TR_CHECK_LE(numbers.size(), 3);
    TR_CHECK_GT(text, "hay");
    TR_CHECK_GE(2.5, 2.5);
    TR_CHECK_CONTAINS(text, "st");
    TR_CHECK_CONTAINS(numbers, 2u);
    TR_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
    // The difference is 1 and 0.001 of 1001 is 1.001, so the pair lies just inside the bound.
    TR_CHECK_NEAR_RELATIVE(1000.0, 1001.0, 0.001);
    TR_CHECK_MATCHES(text, "^hay");
    // std::out_of_range derives from std::logic_error, so naming a base class of the thrown type
    // is enough.
    TR_CHECK_THROWS(throw std::out_of_range("x"), std::logic_error);
    TR_CHECK_THROWS_WITH(throw std::runtime_error("disk full"), std::runtime_error, "full");
    TR_CHECK_FAILS_WITH(TR_CHECK_EQ(1, 2), "left: 1");
    TR_CHECK_EQ(testrun::expect(parsed("7"), "a digit"), 7);
    TR_CHECK_EQ(testrun::unwrap(std::optional<std::string>("x")), "x");

    TR_EXPECT(!text.empty());
    TR_EXPECT_FALSE(text.empty(), "the text is {}", text);
    TR_EXPECT_EQ(text, std::string_view("haystack"));
    TR_EXPECT_NE(numbers.size(), 0);
    TR_EXPECT_LT(1, 2);
    TR_EXPECT_LE(2, 2);
    TR_EXPECT_GT(3u, -3);
    TR_EXPECT_GE(3, 3);
    TR_EXPECT_CONTAINS(text, 'y');
    // The difference equals the tolerance, which shows that the bound is inclusive.
    TR_EXPECT_NEAR(1, 2, 1);
    TR_EXPECT_NEAR_RELATIVE(1.0f, 1.0f, 0.0);
    TR_EXPECT_MATCHES(text, "stack$");
    // The thrown value need not be a std::exception.
    TR_EXPECT_THROWS(throw 1, int);
    TR_EXPECT_THROWS_WITH(throw std::runtime_error("a b"), std::exception, "b");
    TR_EXPECT_FAILS_WITH(TR_EXPECT(false, "inner"), "inner");
}

TR_TEST(failing_checks_report_as_in_cxx20) {
    TR_CHECK_FAILS_WITH(TR_CHECK(1 + 1 == 3), "assertion failed: 1 + 1 == 3");
    TR_CHECK_FAILS_WITH(TR_EXPECT_FALSE(2 > 1), "assertion failed: !(2 > 1)");
    // The caller's message follows "failed:" on the first line, and -1 is shown as written, not as
    // the unsigned value it would convert to.
    TR_CHECK_FAILS_WITH(TR_CHECK_EQ(-1, 1u, "row {}", 2),
                        "assertion `left == right` failed: row 2\n  left: -1\n right: 1");
    TR_CHECK_FAILS_WITH(TR_EXPECT_NE(std::string("a"), "a"), "`left != right`");
    // With the usual conversions 1u < -1 would be true; the check has to fail here because it
    // compares by value.
    TR_CHECK_FAILS_WITH(TR_CHECK_LT(1u, -1),
                        "assertion `left < right` failed\n  left: 1\n right: -1");
    TR_CHECK_FAILS_WITH(TR_EXPECT_LE(2, 1), "`left <= right`");
    TR_CHECK_FAILS_WITH(TR_CHECK_GT(1, 1), "`left > right`");
    TR_CHECK_FAILS_WITH(TR_EXPECT_GE(1, 2), "`left >= right`");
    // The text is searched for literally: as a pattern, "a.c" would match "abc" and nothing would
    // fail.
    TR_CHECK_FAILS_WITH(TR_CHECK_CONTAINS("abc", "a.c"),
                        "assertion `left contains right` failed\n  left: \"abc\"\n right: \"a.c\"");
    TR_CHECK_FAILS_WITH(TR_EXPECT_CONTAINS(std::vector<int>{1}, 2), "  left: [1]\n right: 2");
    // 1, 1.5, 0.25 and the difference 0.5 are all exact in binary, so the expected text has no
    // rounding digits.
    TR_CHECK_FAILS_WITH(TR_CHECK_NEAR(1.0, 1.5, 0.25),
                        "assertion `|left - right| <= tolerance` failed\n       left: 1\n"
                        "      right: 1.5\n  tolerance: 0.25\n difference: 0.5");
    // 0.03125 of 100 is 3.125, below the difference of 4. Scaling by 96 would show 3 instead, so
    // the text also pins which operand sets the scale.
    TR_CHECK_FAILS_WITH(TR_EXPECT_NEAR_RELATIVE(96.0, 100.0, 0.03125),
                        "    allowed: 3.125\n difference: 4");
    TR_CHECK_FAILS_WITH(TR_CHECK_MATCHES("abc", "^b"), "`left matches right`");
    // The throws and fails checks through failure_message: their locals would shadow the outer
    // check's.
    TR_CHECK_CONTAINS(message_of([] { TR_CHECK_THROWS(1 + 1, std::exception); }),
                      "nothing was thrown");
    // The exception type matches, so only the missing "b" in the message "a" can fail the inner
    // check.
    TR_CHECK_CONTAINS(
        message_of(
            [] { TR_EXPECT_THROWS_WITH(throw std::runtime_error("a"), std::runtime_error, "b"); }),
        "its message does not contain the expected text");
    // The innermost check passes, which is itself the failure that TR_CHECK_FAILS_WITH reports.
    TR_CHECK_CONTAINS(message_of([] { TR_CHECK_FAILS_WITH(TR_CHECK(true), "x"); }),
                      "no check failed");
    TR_CHECK_FAILS_WITH(TR_FAIL("gave up after {} tries", 3), "gave up after 3 tries");
    TR_CHECK_FAILS_WITH(TR_ADD_FAILURE("{:>4}", 7), "   7");
    TR_CHECK_FAILS_WITH(testrun::expect(parsed(""), "a digit"), "a digit: \"empty\"");
    TR_CHECK_FAILS_WITH(testrun::unwrap(std::optional<int>()), testrun::kUnwrapEmptyText);
}

TR_TEST(values_render_as_in_cxx20) {
    // Taking the message out first lets it be compared whole, where TR_CHECK_FAILS_WITH is
    // satisfied by a part of it.
    const std::string pairs = message_of([] {
        TR_CHECK_EQ(std::make_pair(1, std::string("one")), std::make_pair(2, std::string("two")));
    });
    TR_CHECK_EQ(pairs,
                "assertion `left == right` failed\n  left: (1, \"one\")\n right: (2, \"two\")");
    TR_CHECK_EQ(testrun::diagnostic(std::map<std::string, int>{{"a", 1}}), "{\"a\": 1}");
    TR_CHECK_EQ(testrun::diagnostic(std::optional<int>(3)), "Some(3)");
    TR_CHECK_EQ(testrun::diagnostic(std::tuple<bool, char>(false, 'c')), "(false, 'c')");
    TR_CHECK_EQ(testrun::diagnostic(std::unique_ptr<int>()), "nullptr");
}

// Names the line of the check in the function below, two lines further down. Anything inserted
// between the two breaks the location test unless the offset changes with it.
const unsigned kFailingLine = __LINE__ + 2;
void fails_at_a_known_place() {
    TR_CHECK(false);
}

// As in C++20: g++ places a check at its first character, clang at its closing parenthesis.
TR_TEST(locations_are_the_check_s_own) {
    const testrun::Location here = testrun::Location::current();
    TR_CHECK_EQ(here.line, static_cast<unsigned>(__LINE__ - 1));
    TR_CHECK_CONTAINS(std::string_view(here.file), "tests/cxx17/cxx17_tests.cpp");
    // Four spaces put the check's first character in column 5; the fifteen characters of
    // TR_CHECK(false) end with the closing parenthesis in column 19.
    const unsigned column = defined_by_clang ? 19 : 5;
    TR_CHECK_CONTAINS(testrun::failures_of(fails_at_a_known_place).reports,
                      "panicked at tests/cxx17/cxx17_tests.cpp:" + std::to_string(kFailingLine) +
                          ":" + std::to_string(column) + ":\n");
}

// Registered at the name's line and column, which a listing shows.
TR_TEST(registration_positions) {
    for (const testrun::TestDescriptor& test : testrun::registered_tests()) {
        if (test.name.text == "registration_positions") {
            TR_CHECK_EQ(test.start_line, static_cast<std::size_t>(__LINE__ - 3));
            // The name starts after the eight characters of "TR_TEST(". The line offset in the
            // check before this one counts back to the registration, so lines added in between
            // must be added to it.
            TR_CHECK_EQ(test.start_col, 9);
            return;
        }
    }
    // Without this, a loop that never meets the name would let the test pass having checked
    // nothing.
    TR_FAIL("not registered");
}

// The failure text "as expected" contains "expected", so the failure counts as the pass.
TR_TEST(passes_by_failing, testrun::should_panic(std::string("expected"))) {
    TR_FAIL("as expected");
}

TR_TEST(never_run, testrun::ignore("shows that ignore takes a reason"),
        testrun::kind(testrun::TestKind::Integration)) {
    TR_FAIL("an ignored test ran");
}

TR_SUITE("cxx17::suite") {
    TR_TEST(named_after_its_suite) {
        bool found = false;
        for (const testrun::TestDescriptor& test : testrun::registered_tests()) {
            // The suite's name, with its own "::", is joined to the test's name by another "::".
            found = found || test.name.text == "cxx17::suite::named_after_its_suite";
        }
        TR_CHECK(found);
    }
}

TR_TEST(threads_locks_and_capture) {
    testrun::PoisonMutex<int> counter(0);
    // The body holds counter by reference, so the thread must be joined before counter goes:
    // destroying an unjoined Thread lets it run on.
    auto thread =
        testrun::unwrap(testrun::spawn_thread("cxx17-helper", testrun::kDefaultStackSize, [&] {
            *testrun::unwrap(counter.lock()) += 1;
            testrun::println("{} from {}", "hello", testrun::thread_report_name());
        }));
    // join returns whether a failure escaped the body, so false means success. It also ends the
    // helper's work before the counter is read below.
    TR_CHECK_FALSE(thread.join());
    TR_CHECK_EQ(*testrun::unwrap(counter.lock()), 1);
}

TR_BENCH(sums, b) {
    b.iter([] {
        int total = 0;
        for (int i = 0; i < 100; ++i) {
            total += i;
        }
        // Returning the total, 4950, hands the loop's result to the bencher instead of dropping
        // it.
        return total;
    });
}

}  // namespace

// Compiled, never called: a program of its own takes the table as a C++17 file can.
[[maybe_unused]] static void own_main() {
    // This only has to compile; the attribute keeps the compiler quiet about an unused static
    // function.
    testrun::test_main_static(testrun::registered_tests());
}
