// Tables of cases and typed tests: a test per row or type, their names, when the cases are made,
// and the name order that keeps rows in their own order.

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "registered.hpp"
#include "runner/registry/name_order.hpp"
#include "testrun/failure.hpp"
#include "testrun/families.hpp"
#include "testrun/records.hpp"
#include "testrun/testrun.hpp"

namespace {

using own_table::table;

// The names of the registered tests that begin with `prefix`, in table order.
std::vector<std::string> names_from(const std::string& prefix) {
    // The list keeps the order of the table, so a caller that does not sort it is also checking
    // that order.
    std::vector<std::string> names;
    for (const testrun::TestDescriptor& desc : table()) {
        if (desc.name.text.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(desc.name.text);
        }
    }
    return names;
}

// The label names the row's test, and the comma and space in "pear, ripe" must reach that name
// unchanged.
struct Price {
    const char* label;
    int cents;
};
const Price kPrices[] = {{"apple", 30}, {"pear, ripe", 45}};

// Here the label is a member function: its result, "made first", has to name the row, not the
// field's "first".
struct Named {
    std::string name;
    std::string label() const { return "made " + name; }
};
const std::array<Named, 2> kNamed = {{{"first"}, {"second"}}};

// Plain ints have no label, so these rows are named by position. A name taken from the value would
// give /3 where /0 is expected.
const auto kSmall = {3, 1, 2};

// Where the typed test notes the size of its type, when a check below runs it.
thread_local std::vector<std::size_t>* t_sizes = nullptr;

int g_counts_made = 0;
std::vector<int> counts() {
    ++g_counts_made;
    // Twelve rows give positions 0 to 11, enough for bytewise order to show itself by putting 10
    // and 11 before 2.
    std::vector<int> made(12);
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = static_cast<int>(i) + 1;
    }
    return made;
}

}  // namespace

TR_SUITE("case_tables") {
    TR_TEST_EACH(prices, kPrices, row) {
        static_assert(std::is_same_v<decltype(row), const Price&>);
        TR_CHECK(row.cents > 0);
    }

    TR_TEST_EACH(named, kNamed, row) {
        TR_CHECK(!row.name.empty());
    }

    TR_TEST_EACH(small, kSmall, n) {
        TR_CHECK(n > 0 && n < 4);
    }

    TR_TEST_EACH(counts, counts(), n) {
        TR_CHECK(n > 0);
    }

    // Each row fails with text that holds "every row", so the attribute has to reach both rows for
    // the run to pass.
    TR_TEST_EACH(failing_rows, kPrices, row, testrun::should_panic("every row")) {
        TR_FAIL("every row fails: {}", row.label);
    }

    // Neither the commas inside angle brackets nor the `>` inside parentheses may split the list:
    // it holds three types, and the array has 3 elements because 2 > 1.
    TR_TEST_TYPES(sizes, T, int, std::pair<int, long>, std::array<char, (2 > 1 ? 3 : 4)>) {
        if (t_sizes != nullptr) {
            t_sizes->push_back(sizeof(T));
        }
    }
}

namespace {

// Before main, nothing has made the cases yet.
const int kCountsMadeBeforeMain = g_counts_made;

}  // namespace

TR_TEST(case_tables_name_a_test_per_row_by_label_or_position) {
    struct Case {
        const char* prefix;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"case_tables::prices/", {"case_tables::prices/apple", "case_tables::prices/pear, ripe"}},
        {"case_tables::named/",
         {"case_tables::named/made first", "case_tables::named/made second"}},
        {"case_tables::small/",
         {"case_tables::small/0", "case_tables::small/1", "case_tables::small/2"}},
        {"case_tables::sizes/",
         {"case_tables::sizes/int", "case_tables::sizes/std::array<char, (2 > 1 ? 3 : 4)>",
          "case_tables::sizes/std::pair<int, long>"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = names_from(c.prefix);
        // The expected lists are written in bytewise order, so this loop checks the names alone
        // and leaves the order of the table to the check below.
        std::sort(names.begin(), names.end());
        TR_EXPECT_EQ(names, c.names);
    }
    // Rows come in their own order: /2 before /10.
    std::vector<std::string> counts;
    for (int i = 0; i < 12; ++i) {
        counts.push_back("case_tables::counts/" + std::to_string(i));
    }
    TR_EXPECT_EQ(names_from("case_tables::counts/"), counts);
}

TR_TEST(typed_tests_run_their_body_for_each_type) {
    std::vector<std::size_t> sizes;
    t_sizes = &sizes;
    for (const testrun::TestDescriptor& desc : table()) {
        if (desc.name.text.rfind("case_tables::sizes/", 0) == 0) {
            // Called directly, the body runs on this thread, where `t_sizes` is set. The pointer
            // is thread-local, so the same test run on another thread finds null and notes
            // nothing.
            desc.function.test();
        }
    }
    // `sizes` ends with this test, so the pointer must not outlast it.
    t_sizes = nullptr;
    // The sizes come in table order, int, std::array, std::pair, and not in the order of the type
    // list.
    TR_EXPECT_EQ(sizes, (std::vector<std::size_t>{sizeof(int), 3, sizeof(std::pair<int, long>)}));
}

TR_TEST(case_tables_make_their_cases_once_when_the_table_is_built) {
    (void)table();
    // The constant is initialised after the registrations above it in this file, so it would be 1
    // if registering had already called counts().
    TR_EXPECT_EQ(kCountsMadeBeforeMain, 0);
    TR_EXPECT_EQ(g_counts_made, 1);
}

TR_TEST(case_tables_rows_share_the_position_and_attributes) {
    std::vector<const testrun::TestDescriptor*> rows;
    for (const testrun::TestDescriptor& desc : table()) {
        if (desc.name.text.rfind("case_tables::failing_rows/", 0) == 0) {
            rows.push_back(&desc);
        }
    }
    TR_CHECK_EQ(rows.size(), 2u);
    for (const testrun::TestDescriptor* row : rows) {
        TR_EXPECT(row->should_panic.mode == testrun::ShouldPanicMode::YesWithText);
        TR_EXPECT_EQ(row->should_panic.expected, "every row");
        TR_EXPECT_EQ(row->source_path, "tests/runner/case_table_tests.cpp");
        TR_EXPECT_EQ(row->end_col - row->start_col, std::string("failing_rows").size());
    }
    TR_EXPECT_EQ(rows[0]->start_line, rows[1]->start_line);
    // Each row runs its own body with its own row.
    TR_EXPECT_EQ(testrun::failure_message(rows[1]->function.test).value_or(""),
                 "every row fails: pear, ripe");
}

// Numbers after a '/' go by value; everything else stays bytewise.
TR_TEST(case_tables_name_order_takes_row_numbers_by_value) {
    // In each pair the first name goes before the second. "t/1" precedes "t/01" although both are
    // 1, so equal values still have a fixed order; "test_10" has no '/', so it precedes "test_2"
    // because '1' < '2'.
    const std::pair<const char*, const char*> before[] = {
        {"t/2", "t/10"},       {"t/9", "t/10"},  {"t/1", "t/1x"},     {"t/1x", "t/10"},
        {"t/10", "t/10/2"},    {"t/1", "t/01"},  {"t/10", "t/a"},     {"t/", "t/0"},
        {"test_10", "test_2"}, {"t/2a", "t/10"}, {"t/2/3", "t/2/10"}, {"a::b/3", "a::c/1"},
    };
    const auto desc = [](const char* name) {
        testrun::TestDescriptor made;
        made.name.text = name;
        return made;
    };
    // Asking both ways round catches an order that calls two names equal or puts each before the
    // other.
    for (const auto& [first, second] : before) {
        TR_EXPECT(testrun::before_by_name(desc(first), desc(second)), "{} < {}", first, second);
        TR_EXPECT(!testrun::before_by_name(desc(second), desc(first)), "{} > {}", second, first);
    }
}
