#include "testrun/registration.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "testrun/entry.hpp"

#include "runner/failure/failure_log.hpp"

namespace testrun {

namespace {

std::vector<TestDescriptor>& registry() {
    static std::vector<TestDescriptor> tests;
    return tests;
}

// "outer::inner::" for the blocks around a test, outermost first.
std::string suite_prefix(const detail::Suite* suite) {
    std::string prefix;
    for (; suite != nullptr; suite = suite->outer) {
        prefix.insert(0, std::string(suite->path) + "::");
    }
    return prefix;
}

}  // namespace

namespace {

// Positions in the registry, in name order (registration order among equal names).
std::vector<std::size_t> name_order(const std::vector<TestDescriptor>& table) {
    std::vector<std::size_t> order(table.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&table](std::size_t a, std::size_t b) {
        return table[a].name.text < table[b].name.text;
    });
    return order;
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

}  // namespace

// Sorted by position, then copied once in that order: moving whole descriptors around while
// sorting costs more than the copy itself.
std::vector<TestDescriptor> registered_tests() {
    const std::vector<TestDescriptor>& table = registry();
    std::vector<TestDescriptor> tests;
    tests.reserve(table.size());
    for (const std::size_t i : name_order(table)) {
        tests.push_back(table[i]);
    }
    return tests;
}

std::span<const TestDescriptor> registered_tests_in_place() {
    std::vector<TestDescriptor>& table = registry();
    permute(table, name_order(table));
    return table;
}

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

namespace {

void apply(TestDescriptor& desc, const TestAttribute& attribute) {
    switch (attribute.what) {
        case TestAttribute::What::ShouldPanic:
            desc.should_panic = attribute.text == nullptr
                                    ? ShouldPanic{ShouldPanicMode::Yes, {}}
                                    : ShouldPanic{ShouldPanicMode::YesWithText, attribute.text};
            return;
        case TestAttribute::What::Ignore:
            desc.ignore = true;
            if (attribute.text != nullptr) {
                desc.ignore_message = attribute.text;
            }
            return;
        case TestAttribute::What::Kind:
            desc.kind = attribute.kind;
            return;
    }
}

Location boundary_of(const Registration& where) {
    return Location{where.file, static_cast<unsigned>(where.line),
                    static_cast<unsigned>(where.name_column())};
}

// `where` lasts as long as the program: Registrar is the registration macro's, and its record is
// a constant in the program's image.
void add_test(const Registration& where, TestFunction function) {
    TestDescriptor desc;
    desc.name.text = suite_prefix(where.suite) + where.name;
    desc.source_path = where.file;
    desc.start_line = where.line;
    desc.end_line = where.line;
    desc.start_col = where.name_column();
    desc.end_col = desc.start_col + std::strlen(where.name);
    desc.kind = TestKind::Unit;
    if (function.kind == TestFunctionKind::Test) {
        // Benchmarks stay as they are: a non-fatal check there fails at once (add_failure).
        // The wrapper holds only the record's address, small enough for the function object to
        // keep in place: every copy of the descriptor (one per run of the test) then allocates
        // nothing for it.
        function.test = [record = &where] { run_test_body(record->test, boundary_of(*record)); };
    }
    desc.function = std::move(function);
    for (std::size_t i = 0; i < where.attribute_count; ++i) {
        apply(desc, where.attributes[i]);
    }
    registry().push_back(std::move(desc));
}

}  // namespace

const char* lasting_text(const char* data, std::size_t size) {
    // Attributes are made once per test, before main; their texts stay for the program's life.
    static std::mutex guard;
    static std::deque<std::string> texts;
    const std::lock_guard<std::mutex> hold(guard);
    return texts.emplace_back(data, size).c_str();
}

Registrar::Registrar(const Registration& registration) {
    add_test(registration, registration.test != nullptr
                               ? TestFunction{TestFunctionKind::Test, registration.test, {}}
                               : TestFunction{TestFunctionKind::Benchmark, {}, registration.bench});
}

}  // namespace detail
}  // namespace testrun
