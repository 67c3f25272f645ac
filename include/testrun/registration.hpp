#pragma once
// Registering tests in a test program's source:
//
//   TR_TEST(name) { ... }                                  a test
//   TR_TEST(name, testrun::should_panic()) { ... }         passes only by failing
//   TR_TEST(name, testrun::should_panic("text")) { ... }   ... with a message containing text
//   TR_TEST(name, testrun::ignore("why")) { ... }          skipped unless ignored tests are run
//   TR_TEST(name, testrun::kind(testrun::TestKind::Integration)) { ... }
//   TR_BENCH(name, b) { b.iter([] { ... }); }              a benchmark
//   TR_SUITE("net::http") { TR_TEST(name) { ... } }        the test is named net::http::name
//
// Attributes combine. Tests are of kind unit unless marked otherwise. The registry hands the
// runner its table in name order, so an unshuffled run goes alphabetically.
//
// A suite block is a namespace of its own: the tests in it (and in nested blocks, whose paths
// add to it) are named after its module path, and two blocks may hold tests of the same name.
// Blocks may stand at file scope or in any namespace; a test outside every block keeps its name.
//
// The name's source position (line and column, as listings show them) is worked out from where
// the compiler places locations inside the macro's expansion: g++ 12 at the macro's first
// character, clang 14 at its closing parenthesis, for every location in it, the arguments'
// tokens included. With g++ an invocation may therefore span lines, as clang-format breaks a
// long attribute list, as long as the name directly follows the opening parenthesis. With clang
// nothing in the program learns where the name stands when the parenthesis closes on a later
// line: the position is right for an invocation on one line, and a long attribute can be kept
// out of it by naming it first:
//
//   const testrun::TestAttribute kNeedsAStore = testrun::ignore("needs ... a long reason");
//   TR_TEST(writes_to_the_store, kNeedsAStore) { ... }

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testrun/failure.hpp"
#include "testrun/records.hpp"

namespace testrun {

struct TestAttribute {
    std::function<void(TestDescriptor&)> apply;
};

TestAttribute should_panic();
TestAttribute should_panic(std::string expected);
TestAttribute ignore();
TestAttribute ignore(std::string message);
TestAttribute kind(TestKind kind);

// Every test registered in this program, in name order.
std::vector<TestDescriptor> registered_tests();

namespace detail {

// A TR_SUITE block: its module path and the block it stands in, if any.
struct Suite {
    const char* path;
    const Suite* outer;
};

// Where a registration macro stands (see the top of this file on lines and columns).
struct Registration {
    const char* name;
    const char* file;
    std::size_t line;
    std::size_t column;         // as Location::current() gives it inside the expansion
    std::size_t prefix_length;  // "TR_TEST("
    std::size_t suffix_length;  // ", attributes..." up to the closing parenthesis
    const Suite* suite;         // the innermost TR_SUITE block around it, or null

    std::size_t name_column() const noexcept;
};

struct Registrar {
    template <class... Attributes>
    Registrar(const Registration& where, std::function<void()> test, Attributes... attributes)
        : Registrar(where, TestFunction{TestFunctionKind::Test, std::move(test), {}},
                    {std::move(attributes)...}) {}
    template <class... Attributes>
    Registrar(const Registration& where, std::function<void(Bencher&)> bench,
              Attributes... attributes)
        : Registrar(where, TestFunction{TestFunctionKind::Benchmark, {}, std::move(bench)},
                    {std::move(attributes)...}) {}
    Registrar(const Registration& where, TestFunction function,
              std::vector<TestAttribute> attributes);
};

}  // namespace detail
}  // namespace testrun

// The suite of a test outside every TR_SUITE block: none. A test finds its suite by unqualified
// lookup of this name from where it stands; each block declares a closer one, which hides this
// one (an int argument prefers it where both are seen). Internal linkage keeps every
// translation unit's blocks its own.
[[maybe_unused]] static constexpr const ::testrun::detail::Suite* tr_suite_(long) {
    return nullptr;
}

#define TR_DETAIL_CONCAT_(a, b) a##b
#define TR_DETAIL_CONCAT(a, b) TR_DETAIL_CONCAT_(a, b)

#define TR_DETAIL_SUITE(path, space)                                                   \
    namespace space {                                                                  \
    static constexpr ::testrun::detail::Suite tr_suite_here_{path, tr_suite_(0)};      \
    [[maybe_unused]] static constexpr const ::testrun::detail::Suite* tr_suite_(int) { \
        return &tr_suite_here_;                                                        \
    }                                                                                  \
    }                                                                                  \
    namespace space

#define TR_SUITE(path) TR_DETAIL_SUITE(path, TR_DETAIL_CONCAT(tr_suite_block_, __COUNTER__))

#define TR_DETAIL_REGISTRATION(macro, name, suffix)                                               \
    ::testrun::detail::Registration {                                                             \
#name, __FILE__, __LINE__, ::testrun::Location::current().column, sizeof(#macro "(") - 1, \
            sizeof(suffix) - 1, tr_suite_(0)                                                      \
    }

#define TR_TEST(name, ...)                                                       \
    static void name();                                                          \
    static const ::testrun::detail::Registrar tr_registrar_##name(               \
        TR_DETAIL_REGISTRATION(TR_TEST, name, "" __VA_OPT__(", " #__VA_ARGS__)), \
        std::function<void()>(&name) __VA_OPT__(, ) __VA_ARGS__);                \
    static void name()

#define TR_BENCH(name, bencher, ...)                                                         \
    static void name(::testrun::Bencher&);                                                   \
    static const ::testrun::detail::Registrar tr_registrar_##name(                           \
        TR_DETAIL_REGISTRATION(TR_BENCH, name, ", " #bencher __VA_OPT__(", " #__VA_ARGS__)), \
        std::function<void(::testrun::Bencher&)>(&name) __VA_OPT__(, ) __VA_ARGS__);         \
    static void name([[maybe_unused]] ::testrun::Bencher& bencher)
