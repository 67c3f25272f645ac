#pragma once
// The check kinds. Each failed check reports a failure whose message takes the fixed form of its
// kind; the location is the check's own. A TR_CHECK form ends the test (fatal); its TR_EXPECT
// form writes the same report and lets the test go on, and the test fails when it ends, so a
// table of cases reports every bad row (see testrun::add_failure for where that holds).
//
//   TR_CHECK(cond)                      "assertion failed: cond"
//   TR_CHECK(cond, "fmt {}", args...)   the formatted message alone
//   TR_CHECK_FALSE(cond [, fmt, args...])   "assertion failed: !(cond)", or the message alone
//   TR_CHECK_EQ(l, r [, fmt, args...])  "assertion `left == right` failed[: msg]\n  left: ..."
//   TR_CHECK_NE(l, r [, fmt, args...])  the same with "!="
//   TR_CHECK_LT, TR_CHECK_LE, TR_CHECK_GT, TR_CHECK_GE (l, r [, fmt, args...])
//                                       the same with "<", "<=", ">", ">="
//   TR_CHECK_CONTAINS(whole, part [, fmt, args...])   the same with "contains": a text holds
//                                       the text or character `part` (plain text, no pattern);
//                                       any other range holds an element equal to `part`
//   TR_CHECK_NEAR(l, r, tolerance [, fmt, args...])   |l - r| <= tolerance:
//                                       "assertion `|left - right| <= tolerance` failed[: msg]"
//                                       "\n       left: ...\n      right: ...\n  tolerance: ..."
//                                       "\n difference: ..."
//   TR_CHECK_NEAR_RELATIVE(l, r, tolerance [, fmt, args...])
//                                       |l - r| <= tolerance * max(|l|, |r|): "assertion
//                                       `|left - right| <= tolerance * max(|left|, |right|)`
//                                       failed[: msg]" and the lines of TR_CHECK_NEAR, with
//                                       "\n    allowed: ..." (the product) before the difference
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
//   TR_EXPECT, TR_EXPECT_FALSE, TR_EXPECT_EQ, TR_EXPECT_NE, TR_EXPECT_LT, TR_EXPECT_LE,
//   TR_EXPECT_GT, TR_EXPECT_GE, TR_EXPECT_CONTAINS, TR_EXPECT_NEAR, TR_EXPECT_NEAR_RELATIVE,
//   TR_EXPECT_MATCHES, TR_EXPECT_THROWS, TR_EXPECT_THROWS_WITH, TR_EXPECT_FAILS_WITH
//                                       the non-fatal forms of the above
//   TR_ADD_FAILURE("fmt {}", args...)   the non-fatal TR_FAIL
//
// A throws check that fails says which: "assertion `{expr} throws {Type}` failed: " and
// "nothing was thrown", "it threw {type} with message {what()}" (another std::exception), "it
// threw {type}" (anything else), or "its message does not contain the expected text" with the
// message and the text on lines of their own. A failed check inside expr is no exception: it
// goes on ending the test. A fails check reads "assertion `{statement} fails` failed: " and
// "no check failed" or "no failure message contains the expected text" with the messages and the
// text.
//
// Integers compare by value whatever their signedness; texts compare by what they hold, ordered
// unit by unit (a null pointer comes before every text). A literal 0 or NULL against a pointer
// (raw, to a member or smart) is a null pointer. A near check takes numbers: equal values are near
// (infinities of one sign too), NaN is near nothing; the difference shows in the type of the two
// values (a floating one of theirs, else long double).
//
// A check evaluates each operand once, left to right, and compares and reports within one
// full-expression: the operands and the temporaries they were made of (`Owner().part()`) live
// until the report is written. A message's arguments are evaluated only when the check fails.

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

#include "testrun/location.hpp"
#include "testrun/operand.hpp"

namespace testrun {

inline constexpr const char* kUnwrapErrorText = "called `unwrap` on an error result";
inline constexpr const char* kUnwrapEmptyText = "called `unwrap` on an empty optional";

namespace detail {

// A wide character's code as a standard integer.
template <class T>
auto integer_value(T value) noexcept {
    if constexpr (character<T>) {
        return static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(
            value);
    } else {
        return value;
    }
}

// The integers (and wide characters) that compare by value: a bool and a char compare as
// themselves.
template <class T>
inline constexpr bool compared_by_value =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// -1, 0 or 1 as `left` is below, equal to or above `right`, whatever the two signednesses.
template <class L, class R>
constexpr int integer_order(L left, R right) noexcept {
    using Unsigned = std::common_type_t<std::make_unsigned_t<L>, std::make_unsigned_t<R>>;
    if constexpr (std::is_signed_v<L> && !std::is_signed_v<R>) {
        if (left < 0) {
            return -1;
        }
    } else if constexpr (!std::is_signed_v<L> && std::is_signed_v<R>) {
        if (right < 0) {
            return 1;
        }
    }
    using Common = std::conditional_t<std::is_signed_v<L> == std::is_signed_v<R>,
                                      std::common_type_t<L, R>, Unsigned>;
    const Common l = static_cast<Common>(left);
    const Common r = static_cast<Common>(right);
    return l < r ? -1 : r < l ? 1 : 0;
}

// The same of two texts of one character type, unit by unit (char as unsigned char).
template <class C>
int text_order(TextSpan<C> left, TextSpan<C> right) noexcept {
    if (left.null || right.null) {
        return right.null - left.null;  // a null text comes first
    }
    using Unit = std::conditional_t<std::is_same_v<C, char>, unsigned char, C>;
    for (std::size_t i = 0; i < left.size && i < right.size; ++i) {
        const Unit l = static_cast<Unit>(left.data[i]);
        const Unit r = static_cast<Unit>(right.data[i]);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return left.size < right.size ? -1 : right.size < left.size ? 1 : 0;
}

template <class L, class R>
constexpr void check_text_units() {
    static_assert(std::is_same_v<text_unit_t<L>, text_unit_t<R>>,
                  "texts of different character types do not compare: convert one of them");
}

// Integers (and wide characters) compare by value whatever their signedness, so
// `TR_CHECK_EQ(size, 1)` needs no cast. Texts of one character type compare by what they hold (a
// null pointer equals only another), so a char pointer compares as its failure report shows it.
template <class L, class R>
bool values_equal(const L& left, const R& right) {
    if constexpr (textual<L> && textual<R>) {
        check_text_units<L, R>();
        return texts_equal(text_span(left), text_span(right));
    } else if constexpr (compared_by_value<L> && compared_by_value<R>) {
        return integer_order(integer_value(left), integer_value(right)) == 0;
    } else {
        return left == right;
    }
}

enum class Order : unsigned char { Less, LessEqual, Greater, GreaterEqual };

template <Order order, class L, class R>
bool values_ordered(const L& left, const R& right) {
    if constexpr ((textual<L> && textual<R>) || (compared_by_value<L> && compared_by_value<R>)) {
        int sign = 0;
        if constexpr (textual<L>) {
            check_text_units<L, R>();
            sign = text_order(text_span(left), text_span(right));
        } else {
            sign = integer_order(integer_value(left), integer_value(right));
        }
        return order == Order::Less        ? sign < 0
               : order == Order::LessEqual ? sign <= 0
               : order == Order::Greater   ? sign > 0
                                           : sign >= 0;
    } else if constexpr (order == Order::Less) {
        return left < right;
    } else if constexpr (order == Order::LessEqual) {
        return left <= right;
    } else if constexpr (order == Order::Greater) {
        return left > right;
    } else {
        return left >= right;
    }
}

// Whether the `part_units` units at `part` stand in `whole`, beginning on a unit's first byte
// (each unit is `unit_size` bytes).
bool units_contain(const void* whole, std::size_t whole_units, const void* part,
                   std::size_t part_units, std::size_t unit_size) noexcept;

// A text holds a text or a character of its own character type (a null text holds nothing, and
// a null part is held by nothing); any other range an element that equals `part`.
template <class W, class P>
bool holds_part(const W& whole, const P& part) {
    if constexpr (textual<W>) {
        using C = text_unit_t<W>;
        const TextSpan<C> in = text_span(whole);
        if constexpr (textual<P>) {
            check_text_units<W, P>();
            const TextSpan<C> wanted = text_span(part);
            return !in.null && !wanted.null &&
                   units_contain(in.data, in.size, wanted.data, wanted.size, sizeof(C));
        } else {
            static_assert(std::is_same_v<std::remove_cv_t<P>, C>,
                          "a text holds texts and characters of its own character type");
            return !in.null && units_contain(in.data, in.size, &part, 1, sizeof(C));
        }
    } else {
        for (const auto& element : whole) {
            if (values_equal(element, part)) {
                return true;
            }
        }
        return false;
    }
}

// The type a near check's difference is worked out and shown in.
template <class L, class R>
using difference_t = std::conditional_t<std::is_floating_point_v<L> || std::is_floating_point_v<R>,
                                        std::common_type_t<L, R>, long double>;

template <class D>
struct Closeness {
    D difference;
    D allowed;  // the tolerance, or the relative tolerance times the larger magnitude
    bool holds;
};

template <class T>
inline constexpr bool near_number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <class L, class R, class T>
Closeness<difference_t<L, R>> closeness(const L& left, const R& right, const T& tolerance,
                                        bool relative) {
    static_assert(near_number<L> && near_number<R> && near_number<T>, "a near check takes numbers");
    using D = difference_t<L, R>;
    const D l = static_cast<D>(left);
    const D r = static_cast<D>(right);
    const D difference = l < r ? r - l : l - r;
    const D l_size = l < 0 ? -l : l;
    const D r_size = r < 0 ? -r : r;
    const D larger = l_size < r_size ? r_size : l_size;
    const D allowed = relative ? static_cast<D>(tolerance) * larger : static_cast<D>(tolerance);
    // Equal values are near whatever the difference (inf - inf is NaN), NaN never. Tested with <=
    // both ways: == would be flagged by -Wfloat-equal in a test file's build.
    return {difference, allowed, (l <= r && r <= l) || difference <= allowed};
}

struct NearValues {
    Operand left;
    Operand right;
    Operand tolerance;
    Operand allowed;
    Operand difference;
    bool relative;
};

template <class D>
NearValues near_values(const Operand& left, const Operand& right, const Operand& tolerance,
                       const Closeness<D>& measured, bool relative) {
    return {left,
            right,
            tolerance,
            make_operand<false, false>(measured.allowed),
            make_operand<false, false>(measured.difference),
            relative};
}

template <std::size_t N>
struct MessageArgs {
    const char* format;
    Operand args[N == 0 ? 1 : N];
    operator Message() const noexcept { return {format, args, N}; }
};

// What a format argument is to fmt, for the types the library formats itself.
template <class T>
constexpr bool library_formats() {
    using V = std::remove_cv_t<T>;
    return std::is_arithmetic_v<V> || std::is_null_pointer_v<V> || std::is_same_v<V, void*> ||
           std::is_same_v<V, const void*> || textual<V>;
}

// A char text is handed to fmt as it is, which refuses a null one.
template <class T>
Operand format_arg(const T& value) {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<text_unit_t<V>, char> && !std::is_class_v<V>) {
        Operand op;
        op.kind = OperandKind::CharPointer;
        op.data = value;
        return op;
    } else {
        return make_operand<false, false>(value);
    }
}

// The fmt formatting of a message whose arguments the library does not format: defined by
// testrun/fmt_rendering.hpp.
template <class... Args>
struct FmtMessage;

template <bool FmtSeen, class... Args>
auto message(const char* format, const Args&... args) {
    if constexpr ((library_formats<Args>() && ...)) {
        return MessageArgs<sizeof...(Args)>{format, {format_arg(args)...}};
    } else {
        static_assert(FmtSeen && sizeof...(Args) > 0,
                      "a message argument that is not a number, a text or a void pointer needs "
                      "a fmt formatter: include fmt (or testrun/fmt_rendering.hpp) first");
        return FmtMessage<Args...>(format, args...);
    }
}

// The failures of the checks: `fail_*` ends the test, `add_*` reports and returns.
[[noreturn]] void fail_check(const char* condition, Location where);
[[noreturn]] void fail_check(const char* condition, const Message& message, Location where);
void add_check(const char* condition, Location where);
void add_check(const char* condition, const Message& message, Location where);
[[noreturn]] void fail_message(const Message& message, Location where);
void add_message(const Message& message, Location where);
[[noreturn]] void fail_comparison(const char* op, const Operand& left, const Operand& right,
                                  Location where);
[[noreturn]] void fail_comparison(const char* op, const Operand& left, const Operand& right,
                                  Location where, const Message& message);
void add_comparison(const char* op, const Operand& left, const Operand& right, Location where);
void add_comparison(const char* op, const Operand& left, const Operand& right, Location where,
                    const Message& message);
[[noreturn]] void fail_near(const NearValues& values, Location where);
[[noreturn]] void fail_near(const NearValues& values, Location where, const Message& message);
void add_near(const NearValues& values, Location where);
void add_near(const NearValues& values, Location where, const Message& message);

// A text and its length, from anything a text check takes.
struct TextRef {
    const char* data;
    std::size_t size;

    TextRef(const char* text) noexcept : data(text), size(c_length(text)) {}
    template <class T, std::enable_if_t<text_class<T>, int> = 0>
    TextRef(const T& text) noexcept : data(text.data()), size(text.size()) {}
};

bool regex_matches(TextRef text, const char* pattern);

// ---- A comparison check's operands ----------------------------------------------------------

// What a null pointer constant (0, NULL) compares with as a null pointer, as in `ptr == 0`.
template <class T>
inline constexpr bool pointer_like = std::is_pointer_v<T> || std::is_member_pointer_v<T> ||
                                     std::is_null_pointer_v<T> || smart_pointer<T>;

template <class T>
inline constexpr bool integer_operand = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class L, class R>
inline constexpr bool integer_against_pointer = (integer_operand<L> && pointer_like<R>) ||
                                                (pointer_like<L> && integer_operand<R>);

// A check's two operands, as they stand in the check's one full-expression, which compares and
// reports before it ends: they and every temporary they were made of live as long as the check
// needs them. Braced, so that the left is evaluated first. An integer against a pointer takes
// only the deduction guides with a std::nullptr_t side, which only a null pointer constant
// reaches: `TR_CHECK_EQ(0, ptr)` and `TR_CHECK_NE(ptr, NULL)` compare with a null pointer, and an
// integer variable against a pointer does not compile.
template <class L, class R>
struct Operands {
    const L& left;
    const R& right;
};

template <class L, class R, std::enable_if_t<!integer_against_pointer<L, R>, int> = 0>
Operands(const L&, const R&) -> Operands<L, R>;
template <class R, std::enable_if_t<pointer_like<R>, int> = 0>
Operands(std::nullptr_t, const R&) -> Operands<std::nullptr_t, R>;
template <class L, std::enable_if_t<pointer_like<L> && !std::is_null_pointer_v<L>, int> = 0>
Operands(const L&, std::nullptr_t) -> Operands<L, std::nullptr_t>;

// The tests of the comparison checks.
struct Equal {
    template <class L, class R>
    static bool holds(const L& left, const R& right) {
        return values_equal(left, right);
    }
};
struct Unequal {
    template <class L, class R>
    static bool holds(const L& left, const R& right) {
        return !values_equal(left, right);
    }
};
template <Order order>
struct Ordered {
    template <class L, class R>
    static bool holds(const L& left, const R& right) {
        return values_ordered<order>(left, right);
    }
};
struct Contains {
    template <class W, class P>
    static bool holds(const W& whole, const P& part) {
        return holds_part(whole, part);
    }
};
struct Matches {
    template <class T, class P>
    static bool holds(const T& text, const P& pattern) {
        return regex_matches(text, pattern);
    }
};

template <bool FmtSeen, bool OstreamSeen, bool FmtLate, class T>
Operand operand_at(const void* value) {
    return check_operand<FmtSeen, OstreamSeen, FmtLate>(*static_cast<const T*>(value));
}

// What a check's file sees of fmt and std::ostream (see operand.hpp), as an argument: a check's
// expansion keeps its commas within parentheses, so that a check may stand in a macro's argument.
template <bool FmtSeen, bool OstreamSeen, bool FmtLate>
struct HeadersSeen {};

// Where a comparison check that failed finds its operands for the report, within the same
// full-expression. Filled only when the test does not hold.
class Compared {
  public:
    template <class Test, bool FmtSeen, bool OstreamSeen, bool FmtLate, class L, class R>
    bool holds(Test, HeadersSeen<FmtSeen, OstreamSeen, FmtLate>, const Operands<L, R>& operands) {
        if (Test::holds(operands.left, operands.right)) {
            return true;
        }
        left_ = {&operands.left, &operand_at<FmtSeen, OstreamSeen, FmtLate, L>};
        right_ = {&operands.right, &operand_at<FmtSeen, OstreamSeen, FmtLate, R>};
        return false;
    }
    Operand left_operand() const { return left_.make(left_.value); }
    Operand right_operand() const { return right_.make(right_.value); }

  private:
    struct Kept {
        const void* value = nullptr;
        Operand (*make)(const void*) = nullptr;
    };
    Kept left_;
    Kept right_;
};

// A near check's operands are numbers, copied where the check stands.
template <class T>
T near_operand(const T& value) {
    static_assert(near_number<T>, "a near check takes numbers");
    return value;
}

// What went wrong in a throws or fails check; empty while nothing did. The text is the
// library's.
class Problem {
  public:
    Problem() noexcept = default;
    Problem(const Problem&) = delete;
    Problem& operator=(const Problem&) = delete;
    ~Problem() {
        if (text_ != nullptr) {
            release(text_);
        }
    }
    explicit operator bool() const noexcept { return text_ != nullptr; }

    void* text_ = nullptr;

  private:
    static void release(void* text) noexcept;
};

void problem_nothing_thrown(Problem& problem);
// The exception was of the expected type; `expected` is the text its message must contain.
void problem_thrown_message(Problem& problem, const char* message, const char* expected);
// Something else was thrown; call inside a catch handler. A failure is thrown on.
void problem_other_exception(Problem& problem);
// Runs `body` as testrun::failures_of does, and finds the problem of a fails check.
void problem_fails(Problem& problem, const char* statement, void (*run)(void*), void* body,
                   const char* expected);

template <class Body>
void run_body(void* body) {
    (*static_cast<Body*>(body))();
}

template <class E>
void check_thrown(Problem&, const E&, std::nullptr_t) {}

template <class E>
using what_t = decltype(std::declval<const E&>().what());

template <class E>
void check_thrown(Problem& problem, const E& caught, const char* expected) {
    static_assert(detected<what_t, E>, "a message check needs an exception with what()");
    problem_thrown_message(problem, caught.what(), expected);
}

// "assertion `{what}` failed: {problem}"
[[noreturn]] void fail_throws(const char* what, const Problem& problem, Location where);
void add_throws(const char* what, const Problem& problem, Location where);
// The problem as the whole message.
[[noreturn]] void fail_problem(const Problem& problem, Location where);
void add_problem(const Problem& problem, Location where);

// "{text}: {error}", or the text alone without an error.
[[noreturn]] void fail_expected(TextRef text, const Operand* error, Location where);

}  // namespace detail

template <class T, class E, bool FmtSeen = TR_DETAIL_FMT_SEEN,
          bool OstreamSeen = TR_DETAIL_OSTREAM_SEEN>
T expect(Expected<T, E>&& result, detail::TextRef text, Location where = Location::current()) {
    if (!result) {
        const detail::Operand error = detail::make_operand<FmtSeen, OstreamSeen>(result.error());
        detail::fail_expected(text, &error, where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

template <template <class...> class Optional, class T,
          std::enable_if_t<detail::optional_like<Optional<T>>, int> = 0>
T expect(Optional<T>&& value, detail::TextRef text, Location where = Location::current()) {
    if (!value) {
        detail::fail_expected(text, nullptr, where);
    }
    return std::move(*value);
}

template <class T, class E, bool FmtSeen = TR_DETAIL_FMT_SEEN,
          bool OstreamSeen = TR_DETAIL_OSTREAM_SEEN>
T unwrap(Expected<T, E>&& result, Location where = Location::current()) {
    if (!result) {
        const detail::Operand error = detail::make_operand<FmtSeen, OstreamSeen>(result.error());
        detail::fail_expected(kUnwrapErrorText, &error, where);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(result).value();
    }
}

template <template <class...> class Optional, class T,
          std::enable_if_t<detail::optional_like<Optional<T>>, int> = 0>
T unwrap(Optional<T>&& value, Location where = Location::current()) {
    if (!value) {
        detail::fail_expected(kUnwrapEmptyText, nullptr, where);
    }
    return std::move(*value);
}

}  // namespace testrun

#define TR_DETAIL_MESSAGE(...) ::testrun::detail::message<TR_DETAIL_FMT_SEEN>(__VA_ARGS__)
#define TR_DETAIL_HEADERS_SEEN \
    ::testrun::detail::HeadersSeen<TR_DETAIL_FMT_SEEN, TR_DETAIL_OSTREAM_SEEN, TR_DETAIL_FMT_LATE>()

// The source texts are taken by the public macros, before the arguments' macros expand. `raise`
// is `fail` or `add`: the family of the library's reporting functions.
#define TR_DETAIL_CONDITION(raise, cond, cond_text, ...)                \
    do {                                                                \
        if (!(cond)) {                                                  \
            ::testrun::detail::raise##_check(                           \
                cond_text __VA_OPT__(, TR_DETAIL_MESSAGE(__VA_ARGS__)), \
                ::testrun::Location::current());                        \
        }                                                               \
    } while (false)

#define TR_CHECK(cond, ...) TR_DETAIL_CONDITION(fail, cond, #cond __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT(cond, ...) TR_DETAIL_CONDITION(add, cond, #cond __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_FALSE(cond, ...) \
    TR_DETAIL_CONDITION(fail, !(cond), "!(" #cond ")" __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_FALSE(cond, ...) \
    TR_DETAIL_CONDITION(add, !(cond), "!(" #cond ")" __VA_OPT__(, __VA_ARGS__))

// One full-expression compares and, when the test does not hold, reports: the operands and their
// temporaries live until the report is written (see Operands). The message's arguments are
// evaluated only then.
#define TR_DETAIL_COMPARE(raise, test, op_text, left, right, ...)                               \
    do {                                                                                        \
        ::testrun::detail::Compared tr_compared_;                                               \
        tr_compared_.holds(test(), TR_DETAIL_HEADERS_SEEN,                                      \
                           ::testrun::detail::Operands{left, right})                            \
            ? static_cast<void>(0)                                                              \
            : ::testrun::detail::raise##_comparison(                                            \
                  op_text, tr_compared_.left_operand(), tr_compared_.right_operand(),           \
                  ::testrun::Location::current() __VA_OPT__(, TR_DETAIL_MESSAGE(__VA_ARGS__))); \
    } while (false)

#define TR_DETAIL_EQ(raise, left, right, ...) \
    TR_DETAIL_COMPARE(raise, ::testrun::detail::Equal, "==", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_DETAIL_NE(raise, left, right, ...)                        \
    TR_DETAIL_COMPARE(raise, ::testrun::detail::Unequal, "!=", left, \
                      right __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_EQ(left, right, ...) TR_DETAIL_EQ(fail, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_NE(left, right, ...) TR_DETAIL_NE(fail, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_EQ(left, right, ...) TR_DETAIL_EQ(add, left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_NE(left, right, ...) TR_DETAIL_NE(add, left, right __VA_OPT__(, __VA_ARGS__))

#define TR_DETAIL_ORDER(raise, order, op_text, left, right, ...)                                   \
    TR_DETAIL_COMPARE(raise, ::testrun::detail::Ordered<::testrun::detail::Order::order>, op_text, \
                      left, right __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_LT(left, right, ...) \
    TR_DETAIL_ORDER(fail, Less, "<", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_LE(left, right, ...) \
    TR_DETAIL_ORDER(fail, LessEqual, "<=", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_GT(left, right, ...) \
    TR_DETAIL_ORDER(fail, Greater, ">", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_GE(left, right, ...) \
    TR_DETAIL_ORDER(fail, GreaterEqual, ">=", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_LT(left, right, ...) \
    TR_DETAIL_ORDER(add, Less, "<", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_LE(left, right, ...) \
    TR_DETAIL_ORDER(add, LessEqual, "<=", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_GT(left, right, ...) \
    TR_DETAIL_ORDER(add, Greater, ">", left, right __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_GE(left, right, ...) \
    TR_DETAIL_ORDER(add, GreaterEqual, ">=", left, right __VA_OPT__(, __VA_ARGS__))

#define TR_DETAIL_CONTAINS(raise, whole, part, ...)                          \
    TR_DETAIL_COMPARE(raise, ::testrun::detail::Contains, "contains", whole, \
                      part __VA_OPT__(, __VA_ARGS__))

#define TR_CHECK_CONTAINS(whole, part, ...) \
    TR_DETAIL_CONTAINS(fail, whole, part __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_CONTAINS(whole, part, ...) \
    TR_DETAIL_CONTAINS(add, whole, part __VA_OPT__(, __VA_ARGS__))

#define TR_DETAIL_NEAR(raise, relative, left, right, tolerance, ...)                          \
    do {                                                                                      \
        const auto tr_left_ = ::testrun::detail::near_operand(left);                          \
        const auto tr_right_ = ::testrun::detail::near_operand(right);                        \
        const auto tr_tolerance_ = ::testrun::detail::near_operand(tolerance);                \
        const auto tr_closeness_ =                                                            \
            ::testrun::detail::closeness(tr_left_, tr_right_, tr_tolerance_, relative);       \
        if (!tr_closeness_.holds) {                                                           \
            ::testrun::detail::raise##_near(                                                  \
                ::testrun::detail::near_values(                                               \
                    TR_DETAIL_OPERAND(tr_left_), TR_DETAIL_OPERAND(tr_right_),                \
                    TR_DETAIL_OPERAND(tr_tolerance_), tr_closeness_, relative),               \
                ::testrun::Location::current() __VA_OPT__(, TR_DETAIL_MESSAGE(__VA_ARGS__))); \
        }                                                                                     \
    } while (false)

#define TR_CHECK_NEAR(left, right, tolerance, ...) \
    TR_DETAIL_NEAR(fail, false, left, right, tolerance __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_NEAR(left, right, tolerance, ...) \
    TR_DETAIL_NEAR(add, false, left, right, tolerance __VA_OPT__(, __VA_ARGS__))
#define TR_CHECK_NEAR_RELATIVE(left, right, tolerance, ...) \
    TR_DETAIL_NEAR(fail, true, left, right, tolerance __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_NEAR_RELATIVE(left, right, tolerance, ...) \
    TR_DETAIL_NEAR(add, true, left, right, tolerance __VA_OPT__(, __VA_ARGS__))

// As TR_DETAIL_COMPARE; the right side shows as the pattern's source text.
#define TR_DETAIL_MATCHES(raise, text, pattern, pattern_text, ...)                              \
    do {                                                                                        \
        ::testrun::detail::Compared tr_compared_;                                               \
        tr_compared_.holds(::testrun::detail::Matches(), TR_DETAIL_HEADERS_SEEN,                \
                           ::testrun::detail::Operands{text, pattern})                          \
            ? static_cast<void>(0)                                                              \
            : ::testrun::detail::raise##_comparison(                                            \
                  "matches", tr_compared_.left_operand(),                                       \
                  ::testrun::detail::source_operand(pattern_text),                              \
                  ::testrun::Location::current() __VA_OPT__(, TR_DETAIL_MESSAGE(__VA_ARGS__))); \
    } while (false)

#define TR_CHECK_MATCHES(text, pattern, ...) \
    TR_DETAIL_MATCHES(fail, text, pattern, #pattern __VA_OPT__(, __VA_ARGS__))
#define TR_EXPECT_MATCHES(text, pattern, ...) \
    TR_DETAIL_MATCHES(add, text, pattern, #pattern __VA_OPT__(, __VA_ARGS__))

// A failed check inside the expression is already reported and goes on ending the test (the
// library throws it on from the catch-all handler).
#define TR_DETAIL_THROWS(raise, expression, Type, texts, expected)                                 \
    do {                                                                                           \
        ::testrun::detail::Problem tr_problem_;                                                    \
        bool tr_returned_ = false;                                                                 \
        try {                                                                                      \
            static_cast<void>(expression);                                                         \
            tr_returned_ = true;                                                                   \
        } catch (const Type& tr_caught_) {                                                         \
            ::testrun::detail::check_thrown(tr_problem_, tr_caught_, expected);                    \
        } catch (...) {                                                                            \
            ::testrun::detail::problem_other_exception(tr_problem_);                               \
        }                                                                                          \
        if (tr_returned_) {                                                                        \
            ::testrun::detail::problem_nothing_thrown(tr_problem_);                                \
        }                                                                                          \
        if (tr_problem_) {                                                                         \
            ::testrun::detail::raise##_throws(texts, tr_problem_, ::testrun::Location::current()); \
        }                                                                                          \
    } while (false)

#define TR_CHECK_THROWS(expression, Type) \
    TR_DETAIL_THROWS(fail, expression, Type, #expression " throws " #Type, nullptr)
#define TR_CHECK_THROWS_WITH(expression, Type, text) \
    TR_DETAIL_THROWS(fail, expression, Type, #expression " throws " #Type, text)
#define TR_EXPECT_THROWS(expression, Type) \
    TR_DETAIL_THROWS(add, expression, Type, #expression " throws " #Type, nullptr)
#define TR_EXPECT_THROWS_WITH(expression, Type, text) \
    TR_DETAIL_THROWS(add, expression, Type, #expression " throws " #Type, text)

#define TR_DETAIL_FAILS_WITH(raise, statement, statement_text, text)                         \
    do {                                                                                     \
        ::testrun::detail::Problem tr_problem_;                                              \
        auto tr_body_ = [&] { statement; };                                                  \
        ::testrun::detail::problem_fails(tr_problem_, statement_text,                        \
                                         &::testrun::detail::run_body<decltype(tr_body_)>,   \
                                         &tr_body_, text);                                   \
        if (tr_problem_) {                                                                   \
            ::testrun::detail::raise##_problem(tr_problem_, ::testrun::Location::current()); \
        }                                                                                    \
    } while (false)

#define TR_CHECK_FAILS_WITH(statement, text) TR_DETAIL_FAILS_WITH(fail, statement, #statement, text)
#define TR_EXPECT_FAILS_WITH(statement, text) TR_DETAIL_FAILS_WITH(add, statement, #statement, text)

#define TR_FAIL(...) \
    ::testrun::detail::fail_message(TR_DETAIL_MESSAGE(__VA_ARGS__), ::testrun::Location::current())
#define TR_ADD_FAILURE(...) \
    ::testrun::detail::add_message(TR_DETAIL_MESSAGE(__VA_ARGS__), ::testrun::Location::current())
