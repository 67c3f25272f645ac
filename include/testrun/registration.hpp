#pragma once
// Registering tests in a test program's source:
//
//   TR_TEST(name) { ... }                                  a test
//   TR_TEST(name, testrun::should_panic()) { ... }         passes only by failing
//   TR_TEST(name, testrun::should_panic("text")) { ... }   ... with a message containing text
//   TR_TEST(name, testrun::ignore("why")) { ... }          skipped unless ignored tests are run
//   TR_TEST(name, testrun::kind(testrun::TestKind::Integration)) { ... }
//   TR_BENCH(name, b) { b.iter([] { ... }); }              a benchmark
//
// Attributes combine. Tests are of kind unit unless marked otherwise. The registry hands the
// runner its table in name order, so an unshuffled run goes alphabetically.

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

// Where a registration macro stands. Compilers place a location inside a macro expansion
// differently (g++ at the macro's first character, clang at its closing parenthesis), so the
// name's column is worked out from the lengths of the texts before and after it. This assumes
// the invocation stands on one line, as clang-format writes it.
struct Registration {
    const char* name;
    const char* file;
    std::size_t line;
    std::size_t column;         // as Location::current() gives it inside the expansion
    std::size_t prefix_length;  // "TR_TEST("
    std::size_t suffix_length;  // ", attributes..." up to the closing parenthesis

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

#define TR_DETAIL_REGISTRATION(macro, name, suffix)                                               \
    ::testrun::detail::Registration {                                                             \
#name, __FILE__, __LINE__, ::testrun::Location::current().column, sizeof(#macro "(") - 1, \
            sizeof(suffix) - 1                                                                    \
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
