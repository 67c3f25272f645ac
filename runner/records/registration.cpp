#include "testrun/registration.hpp"

#include <algorithm>
#include <cstring>

namespace testrun {

namespace {

std::vector<TestDescriptor>& registry() {
    static std::vector<TestDescriptor> tests;
    return tests;
}

}  // namespace

TestAttribute should_panic() {
    return {[](TestDescriptor& d) { d.should_panic = {ShouldPanicMode::Yes, {}}; }};
}

TestAttribute should_panic(std::string expected) {
    return {[expected = std::move(expected)](TestDescriptor& d) {
        d.should_panic = {ShouldPanicMode::YesWithText, expected};
    }};
}

TestAttribute ignore() {
    return {[](TestDescriptor& d) { d.ignore = true; }};
}

TestAttribute ignore(std::string message) {
    return {[message = std::move(message)](TestDescriptor& d) {
        d.ignore = true;
        d.ignore_message = message;
    }};
}

TestAttribute kind(TestKind kind) {
    return {[kind](TestDescriptor& d) { d.kind = kind; }};
}

std::vector<TestDescriptor> registered_tests() {
    std::vector<TestDescriptor> tests = registry();
    std::stable_sort(
        tests.begin(), tests.end(),
        [](const TestDescriptor& a, const TestDescriptor& b) { return a.name.text < b.name.text; });
    return tests;
}

namespace detail {

std::size_t Registration::name_column() const noexcept {
#if defined(__clang__)
    return column - suffix_length - std::strlen(name);
#else
    return column + prefix_length;
#endif
}

Registrar::Registrar(const Registration& where, TestFunction function,
                     std::vector<TestAttribute> attributes) {
    TestDescriptor desc;
    desc.name.text = where.name;
    desc.source_path = where.file;
    desc.start_line = where.line;
    desc.end_line = where.line;
    desc.start_col = where.name_column();
    desc.end_col = desc.start_col + std::strlen(where.name);
    desc.kind = TestKind::Unit;
    desc.function = std::move(function);
    for (const TestAttribute& attribute : attributes) {
        attribute.apply(desc);
    }
    registry().push_back(std::move(desc));
}

}  // namespace detail
}  // namespace testrun
