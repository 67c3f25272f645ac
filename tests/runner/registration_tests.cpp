// Registration as a test author writes it: suite blocks and the names' source positions, also
// for an invocation that clang-format broke over lines. The tests registered here run in this
// program like every other.

#include <algorithm>
#include <string>
#include <vector>

#include "registered.hpp"
#include "runner/registry/name_order.hpp"
#include "runner/run_report/junit_writer.hpp"
#include "runner/selection/selection.hpp"
#include "testrun/bencher.hpp"
#include "testrun/entry.hpp"
#include "testrun/families.hpp"
#include "testrun/records.hpp"
#include "testrun/testrun.hpp"

namespace {

const testrun::TestDescriptor& registered(const std::string& name) {
    return own_table::test(name);
}

std::vector<std::size_t> stably_sorted_positions(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}

// Each name twice, from the last down: a run per name, more than are merged.
std::vector<std::string> many_runs() {
    std::vector<std::string> names;
    for (int i = 99; i >= 0; --i) {
        names.push_back("test_" + std::to_string(i));
        names.push_back("test_" + std::to_string(i));
    }
    return names;
}

}  // namespace

// Runs already in name order are merged and a table of many runs is sorted; either way a name
// registered twice keeps its registration order.
TR_TEST(registration_name_order_of_tables_in_runs) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one run", {"a", "b", "b", "c"}},
        {"two runs sharing names", {"b", "c", "a", "b", "c"}},
        {"three runs, the last alone", {"c", "a", "b", "a"}},
        {"a run per name", many_runs()},
    };
    for (const Case& c : cases) {
        std::vector<testrun::TestDescriptor> table(c.names.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i].name.text = c.names[i];
        }
        TR_CHECK(testrun::name_order(table) == stably_sorted_positions(c.names), "{}", c.what);
    }
}

TR_SUITE("registration::suites") {
    TR_TEST(same_name_in_two_suites) {}

    TR_SUITE("inner") {
        TR_TEST(in_a_nested_block) {}
    }

    TR_TEST(after_the_nested_block) {}
}

TR_SUITE("registration::other") {
    TR_TEST(same_name_in_two_suites) {}
}

namespace registration_space {
TR_SUITE("registration::in_a_namespace") {
    TR_BENCH(a_benchmark, bencher) {
        bencher.iter([] {});
    }
}
TR_TEST(registration_outside_every_block) {}
}  // namespace registration_space

// Broken over lines as clang-format writes a long attribute list.
constexpr std::size_t kBrokenLine = __LINE__ + 1;
TR_TEST(registration_broken_over_lines,
        testrun::should_panic(
            "a text long enough that clang-format has to break this registration over lines")) {
    TR_FAIL("a text long enough that clang-format has to break this registration over lines");
}

// Attribute texts made at run time outlive what they were made of.
TR_TEST(registration_attribute_texts_may_be_strings,
        testrun::should_panic(std::string("made at ") + "run time")) {
    TR_FAIL("a text made at run time");
}

namespace {

TR_TEST(registration_suite_blocks_prefix_the_names_of_their_tests) {
    for (const char* name :
         {"registration::suites::same_name_in_two_suites",
          "registration::suites::inner::in_a_nested_block",
          "registration::suites::after_the_nested_block",
          "registration::other::same_name_in_two_suites",
          "registration::in_a_namespace::a_benchmark", "registration_outside_every_block"}) {
        TR_EXPECT_EQ(registered(name).name.text, name);
    }
    // The position is the identifier's, as written.
    const testrun::TestDescriptor& nested =
        registered("registration::suites::inner::in_a_nested_block");
    TR_EXPECT_EQ(nested.end_col - nested.start_col, std::string("in_a_nested_block").size());
}

TR_TEST(registration_suite_paths_are_junit_classes_and_filters_see_them) {
    struct Case {
        const char* name;
        const char* class_name;
        const char* test_name;
    };
    const Case cases[] = {
        {"registration::suites::inner::in_a_nested_block", "registration::suites::inner",
         "in_a_nested_block"},
        {"registration::other::same_name_in_two_suites", "registration::other",
         "same_name_in_two_suites"},
        {"registration_outside_every_block", "root", "registration_outside_every_block"},
    };
    for (const Case& c : cases) {
        const testrun::JunitNames names = testrun::junit_names(registered(c.name));
        TR_EXPECT_EQ(names.class_name, c.class_name);
        TR_EXPECT_EQ(names.test_name, c.test_name);
    }

    const std::vector<testrun::TestDescriptor> table = testrun::registered_tests();
    // This program's main put its own table in name order where it stands; the copy follows
    // the same order.
    const std::span<const testrun::TestDescriptor> in_place = testrun::registered_tests_in_place();
    TR_CHECK_EQ(in_place.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        TR_EXPECT_EQ(in_place[i].name.text, table[i].name.text);
        if (i > 0) {
            TR_EXPECT(!testrun::before_by_name(in_place[i], in_place[i - 1]));
        }
    }

    const auto selected = [&](std::vector<std::string> filters, bool exact) {
        testrun::RunSettings settings;
        settings.filters = std::move(filters);
        settings.exact = exact;
        std::vector<std::string> names;
        for (const auto& desc : testrun::select_tests(table, settings)) {
            names.push_back(desc.name.text);
        }
        return names;
    };
    TR_EXPECT_EQ(selected({"registration::suites::after_the_nested_block"}, true),
                 std::vector<std::string>{"registration::suites::after_the_nested_block"});
    TR_EXPECT_EQ(selected({"same_name_in_two_suites"}, true), std::vector<std::string>{});
    TR_EXPECT_EQ(selected({"same_name_in_two_suites"}, false),
                 (std::vector<std::string>{"registration::other::same_name_in_two_suites",
                                           "registration::suites::same_name_in_two_suites"}));
    TR_EXPECT_EQ(selected({"suites::inner::"}, false),
                 std::vector<std::string>{"registration::suites::inner::in_a_nested_block"});
}

// g++ knows where the invocation starts, so the name's line and column hold when it spans
// lines; clang knows only the closing parenthesis (see registration.hpp).
TR_TEST(registration_broken_over_lines_keeps_the_name_position_with_gcc) {
    const testrun::TestDescriptor& desc = registered("registration_broken_over_lines");
    TR_EXPECT(desc.should_panic.mode == testrun::ShouldPanicMode::YesWithText);
#if defined(__clang__)
    TR_EXPECT_EQ(desc.start_line, kBrokenLine + 2);
    TR_EXPECT_EQ(desc.start_col, 1u);
#else
    TR_EXPECT_EQ(desc.start_line, kBrokenLine);
    TR_EXPECT_EQ(desc.start_col, 9u);
#endif
    TR_EXPECT_EQ(desc.end_line, desc.start_line);
    TR_EXPECT_EQ(desc.end_col,
                 desc.start_col + std::string("registration_broken_over_lines").size());
}

TR_TEST(registration_on_one_line_gives_the_name_position) {
    constexpr std::size_t line = __LINE__ - 1;
    const testrun::TestDescriptor& desc =
        registered("registration_on_one_line_gives_the_name_position");
    TR_EXPECT_EQ(desc.start_line, line);
    TR_EXPECT_EQ(desc.start_col, 9u);
    TR_EXPECT_EQ(desc.source_path, "tests/runner/registration_tests.cpp");
}

}  // namespace

// Tests named after what they test, of every form: in each body, the name is what it was before
// the test, a class, a function or a template.
namespace named_after {

struct Parser {
    int depth() const { return 1; }
};

int Flush() {
    return 3;
}

struct Shelf {
    int places = 2;
};

struct Depth {
    int value;
};

template <class T>
struct Box {
    T held{};
};

const int kDepths[] = {1, 2};

}  // namespace named_after

namespace named_after {

constexpr std::size_t kNamedLine = __LINE__ + 2;
TR_SUITE("registration::named_after") {
    TR_TEST(Parser) {
        const Parser parser;
        TR_CHECK_EQ(parser.depth(), 1);
    }

    TR_TEST(Flush, testrun::serial()) {
        TR_CHECK_EQ(Flush(), 3);
    }

    TR_BENCH(Shelf, bencher) {
        bencher.iter([] { return Shelf().places; });
    }

    TR_TEST_EACH(Depth, kDepths, row) {
        TR_CHECK_EQ(Depth{row}.value, row);
    }

    TR_TEST_TYPES(Box, T, int, char) {
        TR_CHECK_EQ(Box<T>().held, T());
    }
}

}  // namespace named_after

namespace {

TR_TEST(registration_a_test_named_after_a_type_keeps_its_name_and_position) {
    struct Case {
        const char* name;
        std::size_t line;
        std::size_t column;
        std::size_t name_length;
    };
    const std::size_t at = named_after::kNamedLine;
    const Case cases[] = {
        {"registration::named_after::Parser", at, 13, 6},
        {"registration::named_after::Flush", at + 5, 13, 5},
        {"registration::named_after::Shelf", at + 9, 14, 5},
        {"registration::named_after::Depth/0", at + 13, 18, 5},
        {"registration::named_after::Depth/1", at + 13, 18, 5},
        {"registration::named_after::Box/int", at + 17, 19, 3},
        {"registration::named_after::Box/char", at + 17, 19, 3},
    };
    for (const Case& c : cases) {
        const testrun::TestDescriptor& desc = registered(c.name);
        TR_EXPECT_EQ(desc.start_line, c.line, "{}", c.name);
        TR_EXPECT_EQ(desc.start_col, c.column, "{}", c.name);
        TR_EXPECT_EQ(desc.end_col, c.column + c.name_length, "{}", c.name);
    }
    TR_EXPECT(registered("registration::named_after::Flush").serial);
    TR_EXPECT(registered("registration::named_after::Shelf").function.kind ==
              testrun::TestFunctionKind::Benchmark);
}

}  // namespace
