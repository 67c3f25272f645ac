#pragma once
// Tests around a fixture, and tests that come in families: one per row of a table of cases, or
// one per type. Kept apart from registration.hpp, which every test file includes, since these
// need the standard library's strings and containers.
//
//   TR_TEST_F(Shelf, name) { ... }              the body is a member of a class derived from
//                                               Shelf; the test is named Shelf::name
//   TR_TEST_EACH(name, cases, row) { ... }      a test per row of `cases`: name/0, name/1, ...,
//                                               or name/{label} when rows have a `label`
//   TR_TEST_TYPES(name, T, int, long) { ... }   a test per type: name/int, name/long
//
// A fixture test makes its object on the test's own thread: the constructor, then set_up() when
// the fixture has one (public or protected), the body, then tear_down() when it has one, and the
// destructor. Tear-down and destructor run on every path, also after a set-up or a body that
// failed; a set-up that failed keeps the body from running. The first step to fail ends the
// test with its failure; a later step's failure is reported all the same.
//
// A table's cases are any range that holds its rows (an array, a container, an initializer list
// in a variable, a function's result), evaluated once when the program's table is built and kept
// for the program's life. A row's label, a `label` data member or member function that gives a
// text, names its test; labels must be unique within the table, not empty, and free of control
// characters. A typed test's names are its types as written in the source.
//
// TR_TEST_F and TR_TEST_EACH take attributes as TR_TEST does, after their own arguments; a table's
// attributes apply to each of its rows. Positions are worked out as for TR_TEST (see
// registration.hpp): a fixture test's is its fixture's name, a table's or a typed test's its name.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "testrun/registration.hpp"

namespace testrun {
namespace detail {

// ---- Fixtures -------------------------------------------------------------------------------

// The steps of a fixture test on its object, which `destroy` deletes.
struct FixtureSteps {
    void (*set_up)(void*);
    void (*body)(void*);
    void (*tear_down)(void*);
    void (*destroy)(void*);
};

// Runs the steps on `test` (owned from here on): set-up, the body unless the set-up ended by a
// failure or an exception, tear-down, destroy. The first step that ended so ends the test the
// same way once the object is gone.
void run_fixture_steps(void* test, const FixtureSteps& steps);

// The base of a fixture test's class. Set-up and tear-down are looked for from here, so that
// protected ones are found too.
template <class Fixture>
class FixtureTest : public Fixture {
  public:
    template <class Test>
    static void tr_run_() {
        static constexpr FixtureSteps steps{
            [](void* test) { tr_set_up_(tr_base_<Test>(test), 0); },
            [](void* test) { static_cast<Test*>(test)->tr_body_(); },
            [](void* test) { tr_tear_down_(tr_base_<Test>(test), 0); },
            [](void* test) { delete static_cast<Test*>(test); },
        };
        run_fixture_steps(new Test(), steps);
    }

  private:
    template <class Test>
    static FixtureTest& tr_base_(void* test) {
        return *static_cast<Test*>(test);
    }

    template <class Self>
    static auto tr_set_up_(Self& self, int) -> decltype(static_cast<void>(self.set_up())) {
        self.set_up();
    }
    template <class Self>
    static void tr_set_up_(Self&, long) {}
    template <class Self>
    static auto tr_tear_down_(Self& self, int) -> decltype(static_cast<void>(self.tear_down())) {
        self.tear_down();
    }
    template <class Self>
    static void tr_tear_down_(Self&, long) {}
};

// ---- Families -------------------------------------------------------------------------------

// A registration that stands for several tests, named `name/...` when the program's table is
// built. Constant in the program's image, like Registration.
struct Family {
    const Registration* where;          // name, position, suite, attributes; no function
    std::size_t (*count)();             // makes the rows (once) and tells how many there are
    std::string (*label)(std::size_t);  // a row's label, or null for rows named by position
    void (*run)(std::size_t);           // runs a row's test
    const char* types;                  // a typed test's types as written, or null
};

struct FamilyRegistrar {
    explicit FamilyRegistrar(const Family& family);
};

// A row's label, from a `label` member function or data member that gives a text.
inline std::string label_text(const char* text) {
    return text != nullptr ? text : "";
}
inline std::string label_text(std::string_view text) {
    return std::string(text);
}
struct NoLabel {};
template <class Row>
auto row_label(const Row& row, int) -> decltype(label_text(row.label())) {
    return label_text(row.label());
}
template <class Row>
auto row_label(const Row& row, long) -> decltype(label_text(row.label)) {
    return label_text(row.label);
}
template <class Row>
NoLabel row_label(const Row&, ...);

template <class Row>
constexpr bool has_label =
    !std::is_same_v<decltype(row_label(std::declval<const Row&>(), 0)), NoLabel>;

template <class Cases>
using RowRef = decltype(*std::begin(std::declval<Cases&>()));
template <class Cases>
using RowOf = std::remove_cv_t<std::remove_reference_t<RowRef<Cases>>>;

// A table's rows: `Cases` gives the range (a reference to the program's own, or a value kept
// here), `Body` is the test's body.
template <auto Cases, auto Body>
struct TableRows {
    using Held = decltype(Cases());
    using Row = RowOf<Held>;
    static_assert(std::is_lvalue_reference_v<RowRef<Held>>,
                  "TR_TEST_EACH: the cases must hold their rows (an array or a container)");

    static const std::vector<const Row*>& rows() {
        static Held cases = Cases();
        static const std::vector<const Row*> all = [] {
            std::vector<const Row*> each;
            for (const auto& row : cases) {
                each.push_back(&row);
            }
            return each;
        }();
        return all;
    }
    static std::size_t count() { return rows().size(); }
    static void run(std::size_t i) { Body(*rows()[i]); }
    static std::string labelled(std::size_t i) {
        if constexpr (has_label<Row>) {
            return row_label(*rows()[i], 0);
        } else {
            return std::string();
        }
    }
    static constexpr std::string (*label)(std::size_t) = has_label<Row> ? &labelled : nullptr;
};

// A typed test's rows: `Invoker::run<T>` runs the body for T.
template <class Invoker, class... Types>
struct TypedRows {
    static std::size_t count() { return sizeof...(Types); }
    static void run(std::size_t i) {
        static constexpr void (*const each[])() = {nullptr, &Invoker::template run<Types>...};
        each[i + 1]();
    }
    static constexpr std::string (*label)(std::size_t) = nullptr;
};

}  // namespace detail
}  // namespace testrun

// A record as TR_TEST's, under identifiers made from `id`, for a test named `text`.
#define TR_DETAIL_RECORD(macro, id, text, suffix, test, ...)                                     \
    __VA_OPT__(static const ::testrun::TestAttribute tr_attributes_##id[] = {__VA_ARGS__};)      \
    static constexpr ::testrun::detail::Registration tr_registration_##id {                      \
        text, __FILE__, __LINE__, ::testrun::Location::current().column, sizeof(#macro "(") - 1, \
            sizeof(suffix) - 1, tr_suite_(0), test,                                              \
            nullptr __VA_OPT__(, tr_attributes_##id,                                             \
                               sizeof(tr_attributes_##id) / sizeof(::testrun::TestAttribute))    \
    }

#define TR_DETAIL_REGISTRAR(id) \
    static const ::testrun::detail::Registrar tr_registrar_##id(tr_registration_##id)

#define TR_TEST_F(fixture, name, ...)                                          \
    TR_DETAIL_TEST_F(TR_DETAIL_CONCAT(tr_fixture_test_, __COUNTER__), fixture, \
                     #fixture "::" #name,                                      \
                     "" __VA_OPT__(", " #__VA_ARGS__) __VA_OPT__(, ) __VA_ARGS__)

// The test's class is the translation unit's own: another file's fixture test, whose class may
// have the same name, is another class.
#define TR_DETAIL_TEST_F(id, fixture, text, suffix, ...)                                       \
    namespace {                                                                                \
    class id : public ::testrun::detail::FixtureTest<fixture> {                                \
      public:                                                                                  \
        void tr_body_();                                                                       \
    };                                                                                         \
    }                                                                                          \
    TR_DETAIL_RECORD(TR_TEST_F, id, text, suffix, &id::tr_run_<id> __VA_OPT__(, __VA_ARGS__)); \
    TR_DETAIL_REGISTRAR(id);                                                                   \
    void id::tr_body_()

// A family's record: `rows` names a TableRows or TypedRows type.
#define TR_DETAIL_FAMILY(macro, name, suffix, rows, types, ...)                      \
    TR_DETAIL_RECORD(macro, name, #name, suffix, nullptr __VA_OPT__(, __VA_ARGS__)); \
    static constexpr ::testrun::detail::Family tr_family_##name{                     \
        &tr_registration_##name, &rows::count, rows::label, &rows::run, types};      \
    static const ::testrun::detail::FamilyRegistrar tr_registrar_##name(tr_family_##name)

// As for TR_TEST, the body's function has a name of its own, never the table's or the typed
// test's.
#define TR_TEST_EACH(name, cases, row, ...)                                                \
    TR_DETAIL_TEST_EACH(TR_DETAIL_CONCAT(tr_test_, __COUNTER__), name, cases, row,         \
                        ", " #cases ", " #row __VA_OPT__(", " #__VA_ARGS__) __VA_OPT__(, ) \
                            __VA_ARGS__)

#define TR_DETAIL_TEST_EACH(function, name, cases, row, suffix, ...)                  \
    static decltype(auto) tr_cases_##name() {                                         \
        return (cases);                                                               \
    }                                                                                 \
    using tr_row_##name = ::testrun::detail::RowOf<decltype(tr_cases_##name())>;      \
    static void function(const tr_row_##name&);                                       \
    using tr_rows_##name = ::testrun::detail::TableRows<&tr_cases_##name, &function>; \
    TR_DETAIL_FAMILY(TR_TEST_EACH, name, suffix, tr_rows_##name,                      \
                     nullptr __VA_OPT__(, __VA_ARGS__));                              \
    static void function([[maybe_unused]] const tr_row_##name& row)

#define TR_TEST_TYPES(name, T, ...)                                        \
    TR_DETAIL_TEST_TYPES(TR_DETAIL_CONCAT(tr_test_, __COUNTER__), name, T, \
                         ", " #T ", " #__VA_ARGS__, #__VA_ARGS__, __VA_ARGS__)

// The invoker is the translation unit's own: another file's typed test of the same name, in a
// block whose namespace may have the same name, has an invoker of its own, which runs its body.
#define TR_DETAIL_TEST_TYPES(function, name, T, suffix, types, ...)                    \
    template <class T>                                                                 \
    static void function();                                                            \
    namespace {                                                                        \
    struct tr_types_##name {                                                           \
        template <class T>                                                             \
        static void run() {                                                            \
            function<T>();                                                             \
        }                                                                              \
    };                                                                                 \
    }                                                                                  \
    using tr_rows_##name = ::testrun::detail::TypedRows<tr_types_##name, __VA_ARGS__>; \
    TR_DETAIL_FAMILY(TR_TEST_TYPES, name, suffix, tr_rows_##name, types);              \
    template <class T>                                                                 \
    static void function()
