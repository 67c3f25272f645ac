#include "testrun/registration.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "runner/checks/failure_log.hpp"
#include "runner/registry/name_order.hpp"
#include "testrun/records.hpp"

namespace testrun {

namespace {

// "outer::inner::" for the blocks around a test, outermost first.
std::string suite_prefix(const detail::Suite* suite) {
    std::string prefix;
    for (; suite != nullptr; suite = suite->outer) {
        prefix.insert(0, std::string(suite->path) + "::");
    }
    return prefix;
}

}  // namespace

namespace detail {

std::size_t Registration::name_column() const noexcept {
#if defined(__clang__)
    // Counted back from the closing parenthesis. When the name and what follows it do not fit
    // before that, the invocation spans lines, and where the name stands cannot be known: the
    // column is then the first.
    const std::size_t after_name = suffix_length + std::strlen(name);
    return column > after_name ? column - after_name : 1;
#else
    return column + prefix_length;
#endif
}

}  // namespace detail

namespace {

void apply(TestDescriptor& desc, const TestAttribute& attribute) {
    using What = TestAttribute::What;
    switch (attribute.what) {
        case What::ShouldPanic:
            desc.should_panic = attribute.text == nullptr
                                    ? ShouldPanic{ShouldPanicMode::Yes, {}}
                                    : ShouldPanic{ShouldPanicMode::YesWithText, attribute.text};
            return;
        case What::Ignore:
            desc.ignore = true;
            if (attribute.text != nullptr) {
                desc.ignore_message = attribute.text;
            }
            return;
        case What::Kind:
            desc.kind = attribute.kind;
            return;
        case What::Serial:
            desc.serial = true;
            return;
    }
}

Location boundary_of(const detail::Registration& where) {
    return Location{where.file, static_cast<unsigned>(where.line),
                    static_cast<unsigned>(where.name_column())};
}

// Fills a new descriptor in place: the table is made of thousands of them. `where` lasts as long
// as the program: Registrar is the registration macro's, and its record is a constant in the
// program's image.
void describe(TestDescriptor& desc, const detail::Registration& where) {
    if (where.suite != nullptr) {
        desc.name.text = suite_prefix(where.suite);
    }
    desc.name.text += where.name;
    desc.source_path = where.file;
    desc.start_line = where.line;
    desc.end_line = where.line;
    desc.start_col = where.name_column();
    desc.end_col = desc.start_col + std::strlen(where.name);
    desc.kind = TestKind::Unit;
    if (where.test != nullptr) {
        // The wrapper holds only the record's address, small enough for the function object to
        // keep in place: every copy of the descriptor (one per run of the test) then allocates
        // nothing for it.
        desc.function.kind = TestFunctionKind::Test;
        desc.function.test = [record = &where] {
            detail::run_test_body(record->test, boundary_of(*record));
        };
    } else {
        // Benchmarks stay as they are: a non-fatal check there fails at once (add_failure).
        desc.function.kind = TestFunctionKind::Benchmark;
        desc.function.bench = where.bench;
    }
    for (std::size_t i = 0; i < where.attribute_count; ++i) {
        apply(desc, where.attributes[i]);
    }
}

// Registrations only note their record, which lasts as long as the program; the descriptors
// are made from the records when the table is first asked for, into a table of the right
// size. Made one by one before main, the table would be moved whole each time it grew, and a
// program with thousands of tests would spend much of its start-up on those moves and on the
// pages they touch.
struct Registry {
    std::mutex lock;
    std::vector<const detail::Registration*> pending;  // noted, not yet in the table
    std::vector<TestDescriptor> table;                 // in name order once sorted
};

Registry& registry() {
    static Registry tests;
    return tests;
}

// Puts the descriptor that belongs at position i there, for every i, by following each cycle of
// the permutation: every descriptor moves once, and no second table is made.
void permute(std::vector<TestDescriptor>& table, std::vector<std::size_t> order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        TestDescriptor held = std::move(table[start]);
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            table[at] = std::move(table[from]);
            order[at] = at;
            at = from;
        }
        table[at] = std::move(held);
        order[at] = at;
    }
}

// The table with every noted registration in it, in name order. Tests registered in name
// order (as the tests of one file often are) need no sorting.
std::vector<TestDescriptor>& sorted_table(Registry& tests) {
    if (tests.pending.empty()) {
        return tests.table;
    }
    tests.table.reserve(tests.table.size() + tests.pending.size());
    for (const detail::Registration* where : tests.pending) {
        describe(tests.table.emplace_back(), *where);
    }
    tests.pending.clear();
    tests.pending.shrink_to_fit();
    if (!std::is_sorted(tests.table.begin(), tests.table.end(), before_by_name)) {
        permute(tests.table, name_order(tests.table));
    }
    return tests.table;
}

}  // namespace

std::vector<TestDescriptor> registered_tests() {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    return sorted_table(tests);
}

std::span<const TestDescriptor> registered_tests_in_place() {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    return sorted_table(tests);
}

namespace detail {

const char* lasting_text(const char* data, std::size_t size) {
    // Attributes are made once per test, before main; their texts stay for the program's life.
    static std::mutex guard;
    static std::deque<std::string> texts;
    const std::lock_guard<std::mutex> hold(guard);
    return texts.emplace_back(data, size).c_str();
}

Registrar::Registrar(const Registration& registration) {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    tests.pending.push_back(&registration);
}

}  // namespace detail
}  // namespace testrun
