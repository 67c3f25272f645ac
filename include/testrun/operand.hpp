#pragma once
// Values on their way into a failure message. A check hands the library each value as an
// Operand: numbers, texts and pointers travel as they are, and the library renders them; any
// other type travels with a function, made here for that type, that renders it. So the message's
// text work stays in the library, and a test file needs no heavy standard header to compile a
// check (the rules for what each value shows are in diagnostic.hpp).
//
// Two facts of the including file decide some renderings: whether fmt is seen (a type with a fmt
// formatter shows what it writes) and whether std::ostream is complete (then every operator<< is
// seen, members included; else only a type's own). The check macros read both where they expand
// and hand them over as template arguments, so two files that see different headers instantiate
// different specialisations and never two definitions of one.

#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace testrun {

// Specialise with `static std::string render(const T&)` to choose how T shows. Only
// specialisations are ever defined: one that exists is the type's own rendering.
template <class T, class = void>
struct Diagnostic;

template <class T, class E>
class Expected;

namespace detail {

// What the library builds a message in; its text work is out of line.
struct Text;
void text_append(Text& out, const char* data, std::size_t size);

enum class OperandKind : unsigned char {
    Signed,
    Unsigned,
    Float,
    Double,
    LongDouble,
    Bool,
    Char,             // a char or char8_t: one UTF-8 unit
    WideChar,         // a char16_t, char32_t or wchar_t: unsigned_value, unit_size bytes wide
    Text,             // quoted, from data and size (in units of unit_size bytes)
    CharPointer,      // a message's char text: what fmt writes of it
    VoidPointer,      // what fmt writes of it ("0x0" when null)
    Null,             // "nullptr"
    Address,          // the address, or "nullptr"
    StreamedPointer,  // what std::ostream writes of it as const void*
    StreamedBool,     // what std::ostream writes of it as bool
    Source,           // as written, from data and size
    Custom,           // render(out, object)
};

struct Operand {
    OperandKind kind = OperandKind::Custom;
    // The width of a text's or a character's units: 1 (UTF-8), 2 (UTF-16) or 4 (UTF-32).
    unsigned char unit_size = 1;
    long long signed_value = 0;
    unsigned long long unsigned_value = 0;
    long double floating = 0;
    const char* data = nullptr;
    std::size_t size = 0;
    const void* object = nullptr;
    void (*render)(Text& out, const void* object) = nullptr;
};

// A formatted message: the format and its arguments, formatted by the library when the check
// fails ("{}" and fmt's width, precision and type options, for numbers, texts and void pointers).
struct Message {
    const char* format;
    const Operand* args;
    std::size_t count;
};

// Appends the operand's rendering.
void text_append_operand(Text& out, const Operand& operand);

// The fallbacks' text work.
void text_append_enum(Text& out, const std::type_info& type, long long value);
void text_append_enum(Text& out, const std::type_info& type, unsigned long long value);
void text_append_bytes(Text& out, const std::type_info& type, const unsigned char* bytes,
                       std::size_t size, bool empty_type);
// Runs `write` into a string stream and appends what it wrote.
void text_append_streamed(Text& out, const void* value, void (*write)(std::ostream&, const void*));

inline std::size_t c_length(const char* text) noexcept {
    return __builtin_strlen(text);
}

// Whether Op<Args...> names a type: the traits below are written so that a C++17 test file can
// use them.
template <class, template <class...> class Op, class... Args>
struct Detect : std::false_type {};
template <template <class...> class Op, class... Args>
struct Detect<std::void_t<Op<Args...>>, Op, Args...> : std::true_type {};
template <template <class...> class Op, class... Args>
inline constexpr bool detected = Detect<void, Op, Args...>::value;

template <class T>
using remove_cvref_t = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
using own_rendering_t = decltype(Diagnostic<T>::render(std::declval<const T&>()));
template <class T>
inline constexpr bool own_diagnostic = detected<own_rendering_t, T>;

// The character types: a pointer to one, an array of them, a std::basic_string or a
// std::basic_string_view of them is a text. signed char and unsigned char are bytes.
template <class C>
inline constexpr bool character = std::is_same_v<C, char> || std::is_same_v<C, wchar_t> ||
#if defined(__cpp_char8_t)
                                  std::is_same_v<C, char8_t> ||
#endif
                                  std::is_same_v<C, char16_t> || std::is_same_v<C, char32_t>;

template <class T>
using view_parts_t = std::void_t<decltype(std::declval<const T&>().data()),
                                 decltype(std::declval<const T&>().size()),
                                 decltype(std::declval<const T&>().substr(0))>;

template <class T, class C, bool = detected<view_parts_t, T>>
inline constexpr bool text_view_of = false;
template <class T, class C>
inline constexpr bool text_view_of<T, C, true> =
    std::is_same_v<decltype(std::declval<const T&>().data()), const C*>&&
        std::is_same_v<decltype(std::declval<const T&>().size()), std::size_t>&&
            std::is_same_v<decltype(std::declval<const T&>().substr(0)), T>;

// The character of std::basic_string<C>, and of std::basic_string_view<C>, which no light header
// declares: a class template of the character and its traits, a view whose substr is itself.
template <class T, template <class, class> class View, class C,
          std::enable_if_t<character<C> && text_view_of<T, C>, int> = 0>
C class_text_unit(const View<C, std::char_traits<C>>*);
template <class T, class C,
          std::enable_if_t<character<C> && std::is_same_v<T, std::basic_string<C>>, int> = 0>
C class_text_unit(const std::basic_string<C>*);
template <class T>
void class_text_unit(const void*);

template <class T, bool = std::is_class_v<T>>
struct TextUnit {
    using type = void;
};
template <class T>
struct TextUnit<T, true> {
    using type = decltype(class_text_unit<T>(static_cast<const T*>(nullptr)));
};
template <class C>
struct TextUnit<C*, false> {
    using type =
        std::conditional_t<character<std::remove_const_t<C>>, std::remove_const_t<C>, void>;
};
template <class C, std::size_t N>
struct TextUnit<C[N], false> : TextUnit<C*, false> {};

// The character type of a text, void for anything else.
template <class T>
using text_unit_t = typename TextUnit<std::remove_cv_t<T>>::type;

template <class T>
inline constexpr bool textual = !std::is_void_v<text_unit_t<T>>;

// std::string and std::string_view.
template <class T>
inline constexpr bool text_class = std::is_class_v<T>&& std::is_same_v<text_unit_t<T>, char>;

// A text as a check sees it. A null pointer is no text at all: it equals only another one.
template <class C>
struct TextSpan {
    const C* data;
    std::size_t size;
    bool null;
};

template <class C>
constexpr std::size_t units_before_nul(const C* text, std::size_t limit) noexcept {
    std::size_t size = 0;
    while (size < limit && text[size] != C()) {
        ++size;
    }
    return size;
}

template <class T, std::enable_if_t<textual<T>, int> = 0>
TextSpan<text_unit_t<T>> text_span(const T& value) noexcept {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<V>) {
        if (value == nullptr) {
            return {nullptr, 0, true};
        }
        if constexpr (std::is_same_v<text_unit_t<T>, char>) {
            return {value, c_length(value), false};
        } else {
            return {value, units_before_nul(value, static_cast<std::size_t>(-1)), false};
        }
    } else if constexpr (std::is_array_v<V>) {
        // An array holds its text up to the first NUL, or whole when it has none.
        return {value, units_before_nul(value, std::extent_v<V>), false};
    } else {
        return {value.data(), value.size(), false};
    }
}

template <class C>
bool texts_equal(TextSpan<C> left, TextSpan<C> right) noexcept {
    if (left.null || right.null) {
        return left.null && right.null;
    }
    return left.size == right.size &&
           (left.size == 0 || __builtin_memcmp(left.data, right.data, left.size * sizeof(C)) == 0);
}

template <class T>
using optional_parts_t =
    std::void_t<decltype(*std::declval<const T&>()),
                decltype(std::declval<const T&>().value_or(std::declval<typename T::value_type>())),
                decltype(std::declval<const T&>().has_value())>;
template <class T>
using has_value_t = decltype(std::declval<const T&>().has_value());
template <class T>
using error_type_t = typename T::error_type;

template <class T, bool = detected<optional_parts_t, T>>
inline constexpr bool optional_like = false;
template <class T>
inline constexpr bool optional_like<T, true> =
    std::is_same_v<has_value_t<T>, bool> && !detected<error_type_t, T>;

template <class T, class Stream = std::ostream>
void write_streamed(Stream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

// With std::ostream complete, as its own members and every operator<< see it; without, the
// type's own operator<< alone (a member of the stream cannot be looked up in an incomplete class).
template <class Stream, class T>
using stream_write_t = decltype(std::declval<Stream&>() << std::declval<const T&>());
template <class Stream>
using complete_t = decltype(sizeof(Stream));
template <class T, bool OstreamSeen, class Stream = std::ostream>
inline constexpr bool streamable = detected<stream_write_t, Stream, T> &&
                                   (!OstreamSeen || detected<complete_t, Stream>);

template <class T>
using range_parts_t =
    std::void_t<decltype(std::declval<const T&>().begin() != std::declval<const T&>().end()),
                decltype(*std::declval<const T&>().begin()),
                decltype(++std::declval<decltype(std::declval<const T&>().begin())&>())>;
template <class T, bool = detected<range_parts_t, T>>
inline constexpr bool range_like = false;
template <class T>
inline constexpr bool range_like<T, true> =
    !std::is_same_v<remove_cvref_t<decltype(*std::declval<const T&>().begin())>, T>;

template <class T>
using key_type_t = typename T::key_type;
template <class T>
using mapped_type_t = typename T::mapped_type;

template <class T>
inline constexpr bool map_like =
    range_like<T>&& detected<key_type_t, T>&& detected<mapped_type_t, T>;

template <class T>
inline constexpr bool set_like = range_like<T> && !map_like<T> && detected<key_type_t, T>;

template <class T>
using tuple_size_t = decltype(std::tuple_size<T>::value);
template <class T>
inline constexpr bool tuple_like = detected<tuple_size_t, T>;

template <class T>
using pointer_parts_t =
    std::void_t<typename T::element_type, decltype(std::declval<const T&>().get())>;
template <class T, bool = detected<pointer_parts_t, T>>
inline constexpr bool smart_pointer = false;
template <class T>
inline constexpr bool smart_pointer<T, true> =
    std::is_pointer_v<decltype(std::declval<const T&>().get())>;

// Only a scoped enum's operator<< is its own: an unscoped one streams as its number anyway.
template <class T, bool = std::is_enum_v<T>>
inline constexpr bool scoped_enum = false;
template <class T>
inline constexpr bool scoped_enum<T, true> = !std::is_convertible_v<T, std::underlying_type_t<T>>;

template <bool FmtSeen, bool OstreamSeen, class T>
Operand make_operand(const T& value);

template <bool FmtSeen, bool OstreamSeen, class T>
void render_value(Text& out, const T& value) {
    text_append_operand(out, make_operand<FmtSeen, OstreamSeen>(value));
}

template <bool FmtSeen, bool OstreamSeen, class T>
void render_object(Text& out, const void* object);

template <bool FmtSeen, bool OstreamSeen, class Range, class Each>
void render_joined(Text& out, const Range& range, const char* open, const char* close, Each each) {
    text_append(out, open, 1);
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            text_append(out, ", ", 2);
        }
        first = false;
        each(element);
    }
    text_append(out, close, 1);
}

// Makes `get<I>(value)` below a call that argument-dependent lookup completes (C++17 needs a
// template of that name in sight; none of a tuple's takes no argument).
template <std::size_t>
void get() = delete;

template <bool FmtSeen, bool OstreamSeen, class Tuple, std::size_t... I>
void render_tuple(Text& out, const Tuple& value, std::index_sequence<I...>) {
    text_append(out, "(", 1);
    ((text_append(out, ", ", I == 0 ? 0 : 2),
      render_value<FmtSeen, OstreamSeen>(out, get<I>(value))),
     ...);
    text_append(out, ")", 1);
}

// The fmt side of a rendering, defined by testrun/fmt_rendering.hpp: only a file that sees it
// (see TR_DETAIL_FMT_SEEN) ever names it.
template <class T>
struct FmtRendering;

template <class T, bool FmtSeen>
struct FmtFacts {
    static constexpr bool formattable = false;
    static constexpr bool own_formatter = false;
};
template <class T>
struct FmtFacts<T, true> {
    static constexpr bool formattable = FmtRendering<T>::formattable;
    static constexpr bool own_formatter = FmtRendering<T>::own_formatter;
};

template <class T, bool FmtSeen>
inline constexpr bool fmt_formats = FmtFacts<T, FmtSeen>::formattable;

template <class T, bool FmtSeen>
inline constexpr bool fmt_has_own_formatter = FmtFacts<T, FmtSeen>::own_formatter;

// Everything that is not a number, a text or a pointer: rendered where its type is known.
template <bool FmtSeen, bool OstreamSeen, class T>
void render_object(Text& out, const void* object) {
    const T& value = *static_cast<const T*>(object);
    if constexpr (own_diagnostic<T>) {
        const auto text = Diagnostic<T>::render(value);
        text_append(out, text.data(), text.size());
    } else if constexpr (optional_like<T>) {
        if (value.has_value()) {
            text_append(out, "Some(", 5);
            render_value<FmtSeen, OstreamSeen>(out, *value);
            text_append(out, ")", 1);
        } else {
            text_append(out, "None", 4);
        }
    } else if constexpr (std::is_enum_v<T> && !fmt_has_own_formatter<T, FmtSeen>) {
        using Number = std::underlying_type_t<T>;
        if constexpr (scoped_enum<T> && streamable<T, OstreamSeen>) {
            text_append_streamed(out, object, &write_streamed<T>);
        } else if constexpr (std::is_signed_v<Number>) {
            text_append_enum(out, typeid(T), static_cast<long long>(value));
        } else {
            text_append_enum(out, typeid(T), static_cast<unsigned long long>(value));
        }
    } else if constexpr (smart_pointer<T>) {
        Operand address;
        address.kind = OperandKind::Address;
        address.object = static_cast<const void*>(value.get());
        text_append_operand(out, address);
    } else if constexpr (!std::is_array_v<T> && fmt_formats<T, FmtSeen>) {
        FmtRendering<T>::render(out, value);
    } else if constexpr (std::is_array_v<T> || range_like<T>) {
        if constexpr (map_like<T>) {
            render_joined<FmtSeen, OstreamSeen>(out, value, "{", "}", [&](const auto& entry) {
                render_value<FmtSeen, OstreamSeen>(out, entry.first);
                text_append(out, ": ", 2);
                render_value<FmtSeen, OstreamSeen>(out, entry.second);
            });
        } else {
            render_joined<FmtSeen, OstreamSeen>(
                out, value, set_like<T> ? "{" : "[", set_like<T> ? "}" : "]",
                [&](const auto& element) { render_value<FmtSeen, OstreamSeen>(out, element); });
        }
    } else if constexpr (tuple_like<T>) {
        render_tuple<FmtSeen, OstreamSeen>(out, value,
                                           std::make_index_sequence<std::tuple_size<T>::value>{});
    } else if constexpr (streamable<T, OstreamSeen>) {
        text_append_streamed(out, object, &write_streamed<T>);
    } else {
        text_append_bytes(out, typeid(T), reinterpret_cast<const unsigned char*>(object), sizeof(T),
                          std::is_empty_v<T>);
    }
}

// Numbers, texts and pointers are the library's to render, as the renderings of diagnostic.hpp
// (fmt's for numbers and void pointers, std::ostream's for other pointers) would.
template <bool FmtSeen, bool OstreamSeen, class T>
Operand make_operand(const T& value) {
    using V = std::remove_cv_t<T>;
    Operand op;
    if constexpr (own_diagnostic<V>) {
        op.object = &value;
        op.render = &render_object<FmtSeen, OstreamSeen, V>;
    } else if constexpr (std::is_same_v<V, bool>) {
        op.kind = OperandKind::Bool;
        op.signed_value = value ? 1 : 0;
    } else if constexpr (character<V> && sizeof(V) == 1) {
        op.kind = OperandKind::Char;
        op.signed_value = static_cast<char>(value);
    } else if constexpr (character<V>) {
        op.kind = OperandKind::WideChar;
        op.unit_size = sizeof(V);
        op.unsigned_value = static_cast<unsigned long long>(value);
    } else if constexpr (std::is_integral_v<V>) {
        if constexpr (std::is_signed_v<V>) {
            op.kind = OperandKind::Signed;
            op.signed_value = value;
        } else {
            op.kind = OperandKind::Unsigned;
            op.unsigned_value = value;
        }
    } else if constexpr (std::is_floating_point_v<V>) {
        op.kind = std::is_same_v<V, float>    ? OperandKind::Float
                  : std::is_same_v<V, double> ? OperandKind::Double
                                              : OperandKind::LongDouble;
        op.floating = value;
    } else if constexpr (std::is_null_pointer_v<V>) {
        op.kind = OperandKind::Null;
    } else if constexpr (textual<V>) {
        const auto span = text_span(value);
        op.kind = span.null ? OperandKind::Null : OperandKind::Text;
        op.unit_size = sizeof(text_unit_t<V>);
        op.data = reinterpret_cast<const char*>(span.data);
        op.size = span.size;
    } else if constexpr (std::is_member_pointer_v<V>) {
        op.kind = OperandKind::StreamedBool;
        op.signed_value = value != nullptr ? 1 : 0;
    } else if constexpr (std::is_pointer_v<V>) {
        using Pointee = std::remove_pointer_t<V>;
        using Bare = std::remove_const_t<Pointee>;
        if constexpr (std::is_function_v<Pointee> || std::is_volatile_v<Pointee>) {
            op.kind = OperandKind::StreamedBool;
            op.signed_value = value != nullptr ? 1 : 0;
        } else {
            op.object = value;
            op.kind =
                std::is_void_v<Bare> ? OperandKind::VoidPointer : OperandKind::StreamedPointer;
        }
    } else {
        op.object = &value;
        op.render = &render_object<FmtSeen, OstreamSeen, V>;
    }
    return op;
}

// make_operand for a check: fmt included after testrun/operand.hpp, without its renderings, would
// leave a formatter unseen, so a value that one could render is refused at compile time.
template <bool FmtSeen, bool OstreamSeen, bool FmtLate, class T>
Operand check_operand(const T& value) {
    using V = std::remove_cv_t<T>;
    static_assert(!FmtLate || own_diagnostic<V> || textual<V> ||
                      !(std::is_class_v<V> || std::is_enum_v<V> || std::is_array_v<V>),
                  "fmt is included after testrun/testrun.hpp: include testrun/fmt_rendering.hpp "
                  "(or fmt before testrun/testrun.hpp), so that checks see fmt's formatters");
    return make_operand<FmtSeen, OstreamSeen>(value);
}

// A pattern's source text: shown as written.
inline Operand source_operand(const char* text) {
    Operand op;
    op.kind = OperandKind::Source;
    op.data = text;
    op.size = c_length(text);
    return op;
}

}  // namespace detail
}  // namespace testrun

#define TR_DETAIL_TEXT_(x) #x
#define TR_DETAIL_TEXT(x) TR_DETAIL_TEXT_(x)
// Whether a header is seen where a check expands: its guard macro is then defined, and its
// spelled name gives way to its value (a number, or nothing).
#define TR_DETAIL_SEEN(guard) (TR_DETAIL_TEXT(guard)[0] != #guard[0])
// fmt counts as seen where its renderings are (testrun/fmt_rendering.hpp, which this header
// brings when fmt came before it).
#define TR_DETAIL_FMT_SEEN TR_DETAIL_SEEN(TR_DETAIL_FMT_RENDERING)
#define TR_DETAIL_OSTREAM_SEEN                                              \
    (TR_DETAIL_SEEN(_GLIBCXX_OSTREAM) || TR_DETAIL_SEEN(_LIBCPP_OSTREAM) || \
     TR_DETAIL_SEEN(_OSTREAM_))
#define TR_DETAIL_FMT_LATE (TR_DETAIL_SEEN(FMT_VERSION) && !TR_DETAIL_FMT_SEEN)
#define TR_DETAIL_OPERAND(value)                                                 \
    ::testrun::detail::check_operand<TR_DETAIL_FMT_SEEN, TR_DETAIL_OSTREAM_SEEN, \
                                     TR_DETAIL_FMT_LATE>(value)

#if defined(FMT_VERSION)
#include "testrun/fmt_rendering.hpp"
#endif
