#pragma once
// The check kinds. Each failed check reports a failure whose message takes the fixed form of its
// kind; the location is the check's own. A TR_CHECK form ends the test (fatal); its TR_EXPECT
// form writes the same report and lets the test go on, and the test fails when it ends, so a
// table of cases reports every bad row (see testrun::add_failure for where that holds).
//
//   TR_CHECK(cond)                      "assertion failed: cond"
//   TR_CHECK(cond, "fmt {}", args...)   the formatted message alone
//   TR_CHECK_EQ(l, r [, fmt, args...])  "assertion `left == right` failed[: msg]\n  left: ..."
//   TR_CHECK_NE(l, r [, fmt, args...])  the same with "!="
//   TR_CHECK_MATCHES(text, pattern)     the same with "matches"; the right side is the pattern's
//                                       source text, matched as an ECMAScript regular expression
//   TR_CHECK_THROWS(expr, Type)         expr throws a Type (or a type derived from it)
//   TR_CHECK_THROWS_WITH(expr, Type, text)   ... whose what() contains text
//   TR_CHECK_FAILS_WITH(statement, text)     a check in statement fails with a message that
//                                            contains text (testrun::failures_of)
//   TR_FAIL("fmt {}", args...)          the formatted text alone
//   testrun::expect(result, "text")     a value out of an Expected or optional, else a failure
//   testrun::unwrap(result)             the same with the fixed texts
//
//   TR_EXPECT, TR_EXPECT_EQ, TR_EXPECT_NE, TR_EXPECT_MATCHES, TR_EXPECT_THROWS,
//   TR_EXPECT_THROWS_WITH, TR_EXPECT_FAILS_WITH   the non-fatal forms of the above
//   TR_ADD_FAILURE("fmt {}", args...)   the non-fatal TR_FAIL
//
// A throws check that fails says which: "assertion `{expr} throws {Type}` failed: " and
// "nothing was thrown", "it threw {type} with message {what()}" (another std::exception), "it
// threw {type}" (anything else), or "its message does not contain the expected text" with the
// message and the text on lines of their own. A failed check inside expr is no exception: it
// goes on ending the test. A fails check reads "assertion `{statement} fails` failed: " and
// "no check failed" or "no failure message contains the expected text" with the messages and the
// text.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"
#include "testrun/failure.hpp"

namespace testrun {

inline constexpr const char* kUnwrapErrorText = "called `unwrap` on an error result";
inline constexpr const char* kUnwrapEmptyText = "called `unwrap` on an empty optional";

namespace detail {

// "assertion `left {op} right` failed[: {message}]\n  left: {left}\n right: {right}"
std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, const std::string* message);

template <class L, class R>
std::string comparison_text(std::string_view op, const L& left, const R& right) {
    return comparison_message(op, diagnostic(left), diagnostic(right), nullptr);
}

template <class L, class R>
std::string comparison_text(std::string_view op, const L& left, const R& right,
                            const std::string& message) {
    return comparison_message(op, diagnostic(left), diagnostic(right), &message);
}

// "assertion `{what}` failed: {problem}", what being "{expression} throws {type}"
std::string throws_message(const char* what, const std::string& problem);
// The problem with an exception of the expected type: none when `expected` is null or its
// message contains it.
std::optional<std::string> message_problem(const char* message, const char* expected);
// The problem when something else was thrown; call inside a catch handler.
std::string other_exception_problem();

template <class E>
std::optional<std::string> thrown_problem(const E& caught, const char* expected) {
    if (expected == nullptr) {
        return std::nullopt;
    }
    static_assert(
        requires { caught.what(); }, "a message check needs an exception with what()");
    return message_problem(caught.what(), expected);
}

// The failure of a fails check, or nothing when `caught` holds a message containing `expected`.
std::optional<std::string> fails_problem(const char* statement, const CaughtFailures& caught,
                                         const char* expected);

// Integers compare by value whatever their signedness, so `TR_CHECK_EQ(size, 1)` needs no cast.
template <class L, class R>
bool values_equal(const L& left, const R& right) {
    if constexpr (std::is_integral_v<L> && std::is_integral_v<R> && !std::is_same_v<L, bool> &&
                  !std::is_same_v<R, bool> && !std::is_same_v<L, char> &&
                  !std::is_same_v<R, char>) {
        return std::cmp_equal(left, right);
    } else {
        return left == right;
    }
}

// The right side of a pattern check: the pattern's source text, shown as written.
struct SourceText {
    const char* text;
};

inline std::string check_message(const char* condition_text) {
    return std::string("assertion failed: ") + condition_text;
}

template <class... Args>
std::string check_message(const char*, fmt::format_string<Args...> format, Args&&... args) {
    return fmt::format(format, std::forward<Args>(args)...);
}

bool regex_matches(std::string_view text, const char* pattern);

template <class... Args>
std::string format_message(fmt::format_string<Args...> format, Args&&... args) {
    return fmt::format(format, std::forward<Args>(args)...);
}

}  // namespace detail

template <class T, class E>
T expect(Expected<T, E>&& result, std::string_view text, Location where = Location::current()) {
    if (!result) {
        fail(fmt::format("{}: {}", text, diagnostic(result.error())), where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

template <class T>
T expect(std::optional<T>&& value, std::string_view text, Location where = Location::current()) {
    if (!value) {
        fail(std::string(text), where);
    }
    return std::move(*value);
}

template <class T, class E>
T unwrap(Expected<T, E>&& result, Location where = Location::current()) {
    if (!result) {
        fail(fmt::format("{}: {}", kUnwrapErrorText, diagnostic(result.error())), where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

template <class T>
T unwrap(std::optional<T>&& value, Location where = Location::current()) {
    if (!value) {
        fail(std::string(kUnwrapEmptyText), where);
    }
    return std::move(*value);
}

template <>
struct Diagnostic<detail::SourceText> {
    static std::string render(const detail::SourceText& v) { return v.text; }
};

}  // namespace testrun

// The source texts are taken by the public macros, before the arguments' macros expand.
#define TR_DETAIL_CONDITION(raise, cond, cond_text, ...)                                 \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            raise(::testrun::detail::check_message(cond_text __VA_OPT__(, __VA_ARGS__)), \
                  ::testrun::Location::current());                                       \
        }                                                                                \
    } while (false)

#define TR_CHECK(cond, ...) \
    TR_DETAIL_CONDITION(::testrun::fail, cond, #cond __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT(cond, ...) \
    TR_DETAIL_CONDITION(::testrun::add_failure, cond, #cond __VA_OPT__(, __VA_ARGS__))

#define TR_DETAIL_COMPARE(raise, holds, op_text, left, right, ...)                     \
    do {                                                                               \
        const auto& tr_left_ = (left);                                                 \
        const auto& tr_right_ = (right);                                               \
        if (!(holds)) {                                                                \
            raise(::testrun::detail::comparison_text(                                  \
                      op_text, tr_left_,                                               \
                      tr_right_ __VA_OPT__(, )                                         \
                          __VA_OPT__(::testrun::detail::format_message(__VA_ARGS__))), \
                  ::testrun::Location::current());                                     \
        }                                                                              \
    } while (false)

#define TR_DETAIL_EQ(raise, left, right, ...)                                                  \
    TR_DETAIL_COMPARE(raise, ::testrun::detail::values_equal(tr_left_, tr_right_), "==", left, \
                      right __VA_OPT__(, __VA_ARGS__))
#define TR_DETAIL_NE(raise, left, right, ...)                                                   \
    TR_DETAIL_COMPARE(raise, !::testrun::detail::values_equal(tr_left_, tr_right_), "!=", left, \
                      right __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_EQ(left, right, ...) \
    TR_DETAIL_EQ(::testrun::fail, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_NE(left, right, ...) \
    TR_DETAIL_NE(::testrun::fail, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_EQ(left, right, ...) \
    TR_DETAIL_EQ(::testrun::add_failure, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_NE(left, right, ...) \
    TR_DETAIL_NE(::testrun::add_failure, left, right __VA_OPT__(, __VA_ARGS__))

#define TR_DETAIL_MATCHES(raise, text, pattern, pattern_text, ...)            \
    do {                                                                      \
        const auto& tr_text_ = (text);                                        \
        if (!::testrun::detail::regex_matches(tr_text_, pattern)) {           \
            raise(::testrun::detail::comparison_text(                         \
                      "matches", tr_text_,                                    \
                      ::testrun::detail::SourceText{pattern_text} __VA_OPT__( \
                          , ::testrun::detail::format_message(__VA_ARGS__))), \
                  ::testrun::Location::current());                            \
        }                                                                     \
    } while (false)

#define TR_CHECK_MATCHES(text, pattern, ...) \
    TR_DETAIL_MATCHES(::testrun::fail, text, pattern, #pattern __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_MATCHES(text, pattern, ...) \
    TR_DETAIL_MATCHES(::testrun::add_failure, text, pattern, #pattern __VA_OPT__(, __VA_ARGS__))

// A failed check inside the expression is already reported and goes on ending the test.
#define TR_DETAIL_THROWS(raise, expression, Type, texts, expected)                 \
    do {                                                                           \
        ::std::optional<::std::string> tr_problem_;                                \
        try {                                                                      \
            static_cast<void>(expression);                                         \
            tr_problem_ = "nothing was thrown";                                    \
        } catch (const Type& tr_caught_) {                                         \
            tr_problem_ = ::testrun::detail::thrown_problem(tr_caught_, expected); \
        } catch (const ::testrun::Failure&) {                                      \
            throw;                                                                 \
        } catch (...) {                                                            \
            tr_problem_ = ::testrun::detail::other_exception_problem();            \
        }                                                                          \
        if (tr_problem_) {                                                         \
            raise(::testrun::detail::throws_message(texts, *tr_problem_),          \
                  ::testrun::Location::current());                                 \
        }                                                                          \
    } while (false)

#define TR_CHECK_THROWS(expression, Type) \
    TR_DETAIL_THROWS(::testrun::fail, expression, Type, #expression " throws " #Type, nullptr)
#define TR_CHECK_THROWS_WITH(expression, Type, text) \
    TR_DETAIL_THROWS(::testrun::fail, expression, Type, #expression " throws " #Type, text)
#define TR_EXPECT_THROWS(expression, Type)                                                   \
    TR_DETAIL_THROWS(::testrun::add_failure, expression, Type, #expression " throws " #Type, \
                     nullptr)
#define TR_EXPECT_THROWS_WITH(expression, Type, text) \
    TR_DETAIL_THROWS(::testrun::add_failure, expression, Type, #expression " throws " #Type, text)

#define TR_DETAIL_FAILS_WITH(raise, statement, statement_text, text)                 \
    do {                                                                             \
        if (const auto tr_problem_ = ::testrun::detail::fails_problem(               \
                statement_text, ::testrun::failures_of([&] { statement; }), text)) { \
            raise(*tr_problem_, ::testrun::Location::current());                     \
        }                                                                            \
    } while (false)

#define TR_CHECK_FAILS_WITH(statement, text) \
    TR_DETAIL_FAILS_WITH(::testrun::fail, statement, #statement, text)
#define TR_EXPECT_FAILS_WITH(statement, text) \
    TR_DETAIL_FAILS_WITH(::testrun::add_failure, statement, #statement, text)

#define TR_FAIL(...) \
    ::testrun::fail(::testrun::detail::format_message(__VA_ARGS__), ::testrun::Location::current())
#define TR_ADD_FAILURE(...)                                                \
    ::testrun::add_failure(::testrun::detail::format_message(__VA_ARGS__), \
                           ::testrun::Location::current())
