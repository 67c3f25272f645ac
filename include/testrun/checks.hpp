#pragma once
// The check kinds. Each failed check raises a failure whose message takes the fixed form of its
// kind; the location is the check's own.
//
//   TR_CHECK(cond)                      "assertion failed: cond"
//   TR_CHECK(cond, "fmt {}", args...)   the formatted message alone
//   TR_CHECK_EQ(l, r [, fmt, args...])  "assertion `left == right` failed[: msg]\n  left: ..."
//   TR_CHECK_NE(l, r [, fmt, args...])  the same with "!="
//   TR_CHECK_MATCHES(text, pattern)     the same with "matches"; the right side is the pattern's
//                                       source text, matched as an ECMAScript regular expression
//   TR_FAIL("fmt {}", args...)          the formatted text alone
//   testrun::expect(result, "text")     a value out of an Expected or optional, else a failure
//   testrun::unwrap(result)             the same with the fixed texts

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
[[noreturn]] void comparison_failed(std::string_view op, const L& left, const R& right,
                                    Location where) {
    fail(comparison_message(op, diagnostic(left), diagnostic(right), nullptr), where);
}

template <class L, class R>
[[noreturn]] void comparison_failed(std::string_view op, const L& left, const R& right,
                                    Location where, const std::string& message) {
    fail(comparison_message(op, diagnostic(left), diagnostic(right), &message), where);
}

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

#define TR_CHECK(cond, ...)                                                                    \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            ::testrun::fail(::testrun::detail::check_message(#cond __VA_OPT__(, __VA_ARGS__)), \
                            ::testrun::Location::current());                                   \
        }                                                                                      \
    } while (false)

#define TR_DETAIL_COMPARE(holds, op_text, left, right, ...)                      \
    do {                                                                         \
        const auto& tr_left_ = (left);                                           \
        const auto& tr_right_ = (right);                                         \
        if (!(holds)) {                                                          \
            ::testrun::detail::comparison_failed(                                \
                op_text, tr_left_, tr_right_,                                    \
                ::testrun::Location::current() __VA_OPT__(, )                    \
                    __VA_OPT__(::testrun::detail::format_message(__VA_ARGS__))); \
        }                                                                        \
    } while (false)

#define TR_CHECK_EQ(left, right, ...)                                                   \
    TR_DETAIL_COMPARE(::testrun::detail::values_equal(tr_left_, tr_right_), "==", left, \
                      right __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_NE(left, right, ...)                                                    \
    TR_DETAIL_COMPARE(!::testrun::detail::values_equal(tr_left_, tr_right_), "!=", left, \
                      right __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_MATCHES(text, pattern, ...)                                     \
    do {                                                                         \
        const auto& tr_text_ = (text);                                           \
        if (!::testrun::detail::regex_matches(tr_text_, pattern)) {              \
            ::testrun::detail::comparison_failed(                                \
                "matches", tr_text_, ::testrun::detail::SourceText{#pattern},    \
                ::testrun::Location::current() __VA_OPT__(, )                    \
                    __VA_OPT__(::testrun::detail::format_message(__VA_ARGS__))); \
        }                                                                        \
    } while (false)

#define TR_FAIL(...) \
    ::testrun::fail(::testrun::detail::format_message(__VA_ARGS__), ::testrun::Location::current())
