#pragma once
// Registering tests in a test program's source:
//
//   TR_TEST(name) { ... }                                  a test
//   TR_TEST(name, testrun::should_panic()) { ... }         passes only by failing
//   TR_TEST(name, testrun::should_panic("text")) { ... }   ... with a message containing text
//   TR_TEST(name, testrun::ignore("why")) { ... }          skipped unless ignored tests are run
//   TR_TEST(name, testrun::kind(testrun::TestKind::Integration)) { ... }
//   TR_TEST(name, testrun::serial()) { ... }              runs while no other test runs
//   TR_BENCH(name, b) { b.iter([] { ... }); }              a benchmark
//   TR_SUITE("net::http") { TR_TEST(name) { ... } }        the test is named net::http::name
//
// Fixture tests (TR_TEST_F), tables of cases (TR_TEST_EACH) and typed tests (TR_TEST_TYPES) are
// in testrun/families.hpp.
//
// A test's name is only its name: the body's function is named apart from it, so that a test
// named after the type or function it tests (`TR_TEST(Reader) { Reader reader; }`) sees them.
//
// Attributes combine. Tests are of kind unit unless marked otherwise. The registry hands the
// runner its table in name order, so an unshuffled run goes alphabetically (but for the numbers
// after a '/', which go by value: a table's rows come in their own order).
//
// A suite block is a namespace of its own: the tests in it (and in nested blocks, whose paths
// add to it) are named after its module path, and two blocks may hold tests of the same name.
// Blocks may stand at file scope or in any namespace; a test outside every block keeps its name.
// A path with a control character ends the program when the table is built. Blocks of two files
// may share a namespace's name: what the macros define in them has internal linkage, and what a
// block defines of its own belongs in an unnamed namespace.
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
#include <type_traits>
#include <utility>

#include "testrun/location.hpp"

namespace testrun {

class Bencher;

enum class TestKind { Unit, Integration, Doc, Unknown };

// A test's attribute: light values, turned into the test's descriptor by the library.
struct TestAttribute {
    enum class What : unsigned char { ShouldPanic, Ignore, Kind, Serial };
    What what;
    const char* text;  // the expected text or the reason; null for none
    TestKind kind;
};

constexpr TestAttribute should_panic() noexcept {
    return {TestAttribute::What::ShouldPanic, nullptr, TestKind::Unit};
}
constexpr TestAttribute should_panic(const char* expected) noexcept {
    return {TestAttribute::What::ShouldPanic, expected, TestKind::Unit};
}
constexpr TestAttribute ignore() noexcept {
    return {TestAttribute::What::Ignore, nullptr, TestKind::Unit};
}
constexpr TestAttribute ignore(const char* message) noexcept {
    return {TestAttribute::What::Ignore, message, TestKind::Unit};
}
constexpr TestAttribute kind(TestKind kind) noexcept {
    return {TestAttribute::What::Kind, nullptr, kind};
}

// The test needs the process to itself: it starts only when no other test runs, and no other
// starts until it has ended. For tests that read or change what the whole process shares (the
// environment, the working directory, signal dispositions, the locale, descriptors, globals).
constexpr TestAttribute serial() noexcept {
    return {TestAttribute::What::Serial, nullptr, TestKind::Unit};
}

namespace detail {

// A copy of the text that lives as long as the program, for attributes made of a text that
// does not.
const char* lasting_text(const char* data, std::size_t size);

}  // namespace detail

// The same from a std::string or a std::string_view.
template <class Text, class = void>
inline constexpr bool attribute_text = false;
template <class Text>
inline constexpr bool
    attribute_text<Text, std::void_t<decltype(std::declval<const Text&>().data()),
                                     decltype(std::declval<const Text&>().size())>> =
        std::is_convertible_v<decltype(std::declval<const Text&>().data()), const char*>;

template <class Text, std::enable_if_t<attribute_text<Text>, int> = 0>
TestAttribute should_panic(const Text& expected) {
    return should_panic(detail::lasting_text(expected.data(), expected.size()));
}
template <class Text, std::enable_if_t<attribute_text<Text>, int> = 0>
TestAttribute ignore(const Text& message) {
    return ignore(detail::lasting_text(message.data(), message.size()));
}

namespace detail {

// A TR_SUITE block: its module path and the block it stands in, if any.
struct Suite {
    const char* path;
    const Suite* outer;
};

// A registration macro's record, constant in the program's image: where the macro stands (see
// the top of this file on lines and columns), its function and its attributes.
struct Registration {
    const char* name;
    const char* file;
    std::size_t line;
    std::size_t column;         // as Location::current() gives it inside the expansion
    std::size_t prefix_length;  // "TR_TEST("
    std::size_t suffix_length;  // ", attributes..." up to the closing parenthesis
    const Suite* suite;         // the innermost TR_SUITE block around it, or null
    void (*test)();             // a test's function, or null
    void (*bench)(Bencher&);    // a benchmark's function, or null
    const TestAttribute* attributes = nullptr;
    std::size_t attribute_count = 0;

    std::size_t name_column() const noexcept;
};

// Adds the test to the program's table; the library builds its descriptor.
struct Registrar {
    explicit Registrar(const Registration& registration);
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

// One call a test, with a constant record: the program's static initialisation stays small, and
// so does what compiling a file of many tests costs.
#define TR_DETAIL_REGISTER(macro, name, suffix, test, bench, ...)                             \
    __VA_OPT__(static const ::testrun::TestAttribute tr_attributes_##name[] = {__VA_ARGS__};) \
    static constexpr ::testrun::detail::Registration tr_registration_##name{                  \
        #name,                                                                                \
        __FILE__,                                                                             \
        __LINE__,                                                                             \
        ::testrun::Location::current().column,                                                \
        sizeof(#macro "(") - 1,                                                               \
        sizeof(suffix) - 1,                                                                   \
        tr_suite_(0),                                                                         \
        test,                                                                                 \
        bench __VA_OPT__(, tr_attributes_##name,                                              \
                         sizeof(tr_attributes_##name) / sizeof(::testrun::TestAttribute))};   \
    static const ::testrun::detail::Registrar tr_registrar_##name(tr_registration_##name)

// The test's function has a name of its own, never the test's: a test named after what it tests
// (`TR_TEST(Reader) { Reader reader; ... }`) sees that type or function in its body. The texts of
// the attributes are taken here, as written, before the arguments' macros expand.
#define TR_TEST(name, ...)                                        \
    TR_DETAIL_TEST(TR_DETAIL_CONCAT(tr_test_, __COUNTER__), name, \
                   "" __VA_OPT__(", " #__VA_ARGS__) __VA_OPT__(, ) __VA_ARGS__)

#define TR_DETAIL_TEST(function, name, suffix, ...)                                          \
    static void function();                                                                  \
    TR_DETAIL_REGISTER(TR_TEST, name, suffix, &function, nullptr __VA_OPT__(, __VA_ARGS__)); \
    static void function()

#define TR_BENCH(name, bencher, ...)                                         \
    TR_DETAIL_BENCH(TR_DETAIL_CONCAT(tr_bench_, __COUNTER__), name, bencher, \
                    ", " #bencher __VA_OPT__(", " #__VA_ARGS__) __VA_OPT__(, ) __VA_ARGS__)

#define TR_DETAIL_BENCH(function, name, bencher, suffix, ...)                                 \
    static void function(::testrun::Bencher&);                                                \
    TR_DETAIL_REGISTER(TR_BENCH, name, suffix, nullptr, &function __VA_OPT__(, __VA_ARGS__)); \
    static void function([[maybe_unused]] ::testrun::Bencher& bencher)
