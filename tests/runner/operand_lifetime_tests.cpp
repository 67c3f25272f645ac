// Check operands taken from temporaries, as in `TR_CHECK_EQ(Owner().part(), 1)`: every check
// compares, and reports, while the operand and the temporaries it came from live. A use after
// their end is seen without a sanitizer (the parts keep a register of the live ones, and an
// owner scrubs its numbers and text as it ends) and, under the address sanitizer, as a
// stack-use-after-scope.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"

namespace {

// The parts and shelves alive on this thread, and what used one after its end.
thread_local std::vector<const void*> t_alive;
thread_local std::vector<std::string> t_used_after_end;

bool alive(const void* object) {
    return std::find(t_alive.begin(), t_alive.end(), object) != t_alive.end();
}

// Whether `object` may be read; notes the use when it may not.
bool usable(const void* object, const char* use) {
    if (alive(object)) {
        return true;
    }
    t_used_after_end.emplace_back(use);
    return false;
}

class Registered {
  public:
    Registered() { t_alive.push_back(this); }
    ~Registered() { t_alive.erase(std::find(t_alive.begin(), t_alive.end(), this)); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;
};

// A value that compares with ints, and shows, only while it lives.
struct Part : Registered {
    explicit Part(int v) : value(v) {}
    int value;
};

int value_of(const Part& part, const char* use) {
    return usable(&part, use) ? part.value : -1;
}

bool operator==(const Part& part, int value) {
    return value_of(part, "compared") == value;
}
bool operator<(const Part& part, int value) {
    return value_of(part, "compared") < value;
}
bool operator<=(const Part& part, int value) {
    return value_of(part, "compared") <= value;
}
bool operator>(const Part& part, int value) {
    return value_of(part, "compared") > value;
}
bool operator>=(const Part& part, int value) {
    return value_of(part, "compared") >= value;
}

// A range of two parts, searched only while it lives.
struct Shelf : Registered {
    Part parts[2] = {Part(1), Part(2)};
    const Part* begin() const { return usable(this, "searched") ? parts : nullptr; }
    const Part* end() const { return usable(this, "searched") ? parts + 2 : nullptr; }
};

// What a check takes its operands from: each accessor gives a reference or pointer into it.
class Owner {
  public:
    const Part& part() const { return part_; }
    const Shelf& shelf() const { return shelf_; }
    const int& number() const { return number_; }
    const double& real() const { return real_; }
    const char* text() const { return text_; }

    ~Owner() {
        // Written through volatile, so that no store is left out: a read after the end finds
        // these rather than what was there.
        *static_cast<volatile int*>(&number_) = -1;
        *static_cast<volatile double*>(&real_) = -1;
        for (char& c : text_) {
            *static_cast<volatile char*>(&c) = '\0';
        }
    }

  private:
    Part part_{1};
    Shelf shelf_;
    int number_ = 1;
    double real_ = 1.5;
    char text_[4] = {'a', 'b', 'c', '\0'};
};

}  // namespace

template <>
struct testrun::Diagnostic<Part> {
    static std::string render(const Part& part) {
        return "Part(" + std::to_string(value_of(part, "shown")) + ")";
    }
};

template <>
struct testrun::Diagnostic<Shelf> {
    static std::string render(const Shelf& shelf) {
        return usable(&shelf, "shown") ? "Shelf(1, 2)" : "Shelf(gone)";
    }
};

namespace {

struct LifetimeCase {
    const char* what;
    std::function<void()> holds;
    std::function<void()> fails;
    std::string message;  // of `fails`
};

// What a check did to operands that had ended, with the messages its failures gave.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> used_after_end;
};

Seen seen(const std::function<void()>& check) {
    t_used_after_end.clear();
    Seen result{testrun::failures_of(check).messages, {}};
    result.used_after_end.swap(t_used_after_end);
    return result;
}

TR_TEST(check_operands_live_until_the_check_has_reported) {
    const LifetimeCase cases[] = {
        {"equal", [] { TR_CHECK_EQ(Owner().part(), 1); }, [] { TR_CHECK_EQ(Owner().part(), 2); },
         "assertion `left == right` failed\n  left: Part(1)\n right: 2"},
        {"equal, a number", [] { TR_EXPECT_EQ(Owner().number(), 1); },
         [] { TR_EXPECT_EQ(Owner().number(), 2, "{}", Owner().text()); },
         "assertion `left == right` failed: abc\n  left: 1\n right: 2"},
        {"not equal", [] { TR_EXPECT_NE(Owner().part(), 2); },
         [] { TR_CHECK_NE(Owner().part(), 1); },
         "assertion `left != right` failed\n  left: Part(1)\n right: 1"},
        {"less", [] { TR_CHECK_LT(Owner().part(), 2); }, [] { TR_EXPECT_LT(Owner().part(), 1); },
         "assertion `left < right` failed\n  left: Part(1)\n right: 1"},
        {"less or equal", [] { TR_EXPECT_LE(Owner().part(), 1); },
         [] { TR_CHECK_LE(Owner().part(), 0); },
         "assertion `left <= right` failed\n  left: Part(1)\n right: 0"},
        {"greater", [] { TR_CHECK_GT(Owner().part(), 0); }, [] { TR_EXPECT_GT(Owner().part(), 1); },
         "assertion `left > right` failed\n  left: Part(1)\n right: 1"},
        {"greater or equal", [] { TR_EXPECT_GE(Owner().part(), 1); },
         [] { TR_CHECK_GE(Owner().part(), 2); },
         "assertion `left >= right` failed\n  left: Part(1)\n right: 2"},
        {"contains, a range", [] { TR_CHECK_CONTAINS(Owner().shelf(), 2); },
         [] { TR_EXPECT_CONTAINS(Owner().shelf(), 3); },
         "assertion `left contains right` failed\n  left: Shelf(1, 2)\n right: 3"},
        {"contains, a text", [] { TR_EXPECT_CONTAINS(Owner().text(), "bc"); },
         [] { TR_CHECK_CONTAINS(Owner().text(), "x"); },
         "assertion `left contains right` failed\n  left: \"abc\"\n right: \"x\""},
        {"near", [] { TR_CHECK_NEAR(Owner().real(), 1.5, Owner().real() / 10); },
         [] { TR_EXPECT_NEAR(Owner().real(), 2.0, 0.25); },
         "assertion `|left - right| <= tolerance` failed\n       left: 1.5\n      right: 2\n"
         "  tolerance: 0.25\n difference: 0.5"},
        {"near, relative", [] { TR_EXPECT_NEAR_RELATIVE(Owner().real(), 1.5, 0.0); },
         [] { TR_CHECK_NEAR_RELATIVE(3.0, Owner().real(), 0.25); },
         "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed\n       left: 3\n"
         "      right: 1.5\n  tolerance: 0.25\n    allowed: 0.75\n difference: 1.5"},
        {"matches", [] { TR_CHECK_MATCHES(Owner().text(), "^abc$"); },
         [] { TR_EXPECT_MATCHES(Owner().text(), "^x"); },
         "assertion `left matches right` failed\n  left: \"abc\"\n right: \"^x\""},
        {"throws with a text",
         [] {
             TR_CHECK_THROWS_WITH(throw std::runtime_error("abc"), std::runtime_error,
                                  Owner().text());
         },
         [] {
             TR_EXPECT_THROWS_WITH(throw std::runtime_error("ab"), std::runtime_error,
                                   Owner().text());
         },
         "assertion `throw std::runtime_error(\"ab\") throws std::runtime_error` failed: its "
         "message does not contain the expected text\n  message: \"ab\"\n expected: \"abc\""},
        {"fails with a text", [] { TR_EXPECT_FAILS_WITH(TR_FAIL("abc"), Owner().text()); },
         [] { TR_CHECK_FAILS_WITH(TR_FAIL("ab"), Owner().text()); },
         "assertion `TR_FAIL(\"ab\") fails` failed: no failure message contains the expected "
         "text\n messages: [\"ab\"]\n expected: \"abc\""},
    };
    for (const LifetimeCase& c : cases) {
        const Seen held = seen(c.holds);
        TR_EXPECT(held.messages.empty(), "{}: {}", c.what, testrun::diagnostic(held.messages));
        TR_EXPECT(held.used_after_end.empty(), "{}: {}", c.what,
                  testrun::diagnostic(held.used_after_end));
        const Seen failed = seen(c.fails);
        TR_EXPECT_EQ(failed.messages, std::vector<std::string>{c.message}, "{}", c.what);
        TR_EXPECT(failed.used_after_end.empty(), "{}: {}", c.what,
                  testrun::diagnostic(failed.used_after_end));
    }
}

}  // namespace
