#pragma once
// Diagnostic renderings: how checks show values inside failure messages. Texts are quoted with
// escapes, integers are decimal, errors are structured. Specialise `Diagnostic<T>` for a type of
// your own, or give it a fmt formatter; that is the one way to change a rendering.
//
// Every other value still shows, in this order of choice:
//   nullptr, a smart pointer             "nullptr", or the address it holds
//   a type fmt formats                   as fmt formats it
//   an enum                              a scoped one's operator<<, else "net::Method(2)"
//   a container or range                 "[1, 2]"; a map "{"a": 1}"; a set "{1, 2}"
//   a pair or tuple                      "(1, "a")"
//   std::optional                        "Some(1)" or "None"
//   a type with operator<<               what it writes (when std::ostream is complete here)
//   any other object pointer             its address, or "nullptr"
//   anything else                        "net::Point (8 bytes: 01 00 00 00 02 00 00 00)"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "testrun/io_error.hpp"

namespace testrun {

// "\"...\"" with \" \\ \n \r \t \0 escaped and other control or non-printable characters as
// \u{hex}; invalid UTF-8 bytes show as U+FFFD, as in every lossy decoding.
std::string quoted_text(std::string_view text);

// A type's name as the source spells it ("net::Method"), where the platform can tell it.
std::string type_name(const std::type_info& type);

template <class T>
std::string diagnostic(const T& value);

namespace detail {

// The fallbacks' text work, kept out of line.
std::string enum_rendering(const std::type_info& type, long long value);
std::string enum_rendering(const std::type_info& type, unsigned long long value);
std::string pointer_rendering(const void* address);
std::string bytes_rendering(const std::type_info& type, const unsigned char* bytes,
                            std::size_t size, bool empty_type);
// Runs `write` into a string stream and gives what it wrote.
std::string streamed_rendering(const void* value, void (*write)(std::ostream&, const void*));

template <class T>
concept has_own_fmt_formatter = std::is_default_constructible_v<fmt::formatter<T>>;

// Stream is always std::ostream; as a parameter it waits for the point of use, where the
// stream's completeness (and so its member operators) is known.
template <class T, class Stream = std::ostream>
concept streamable = requires(Stream& out, const T& value) {
    sizeof(Stream);
    out << value;
};

template <class T, class Stream = std::ostream>
void write_streamed(Stream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

template <class T>
concept range_like = requires(const T& r) {
    r.begin() != r.end();
    *r.begin();
    ++std::declval<decltype(r.begin())&>();
}
&&!std::is_same_v<std::remove_cvref_t<decltype(*std::declval<const T&>().begin())>, T>;

template <class T>
concept map_like = range_like<T> && requires {
    typename T::key_type;
    typename T::mapped_type;
};

template <class T>
concept set_like = range_like<T> && !map_like<T> && requires {
    typename T::key_type;
};

template <class T>
concept tuple_like = requires {
    std::tuple_size<T>::value;
};

template <class T>
concept smart_pointer = requires(const T& p) {
    typename T::element_type;
    p.get();
}
&&std::is_pointer_v<decltype(std::declval<const T&>().get())>;

// Only a scoped enum's operator<< is its own: an unscoped one streams as its number anyway.
template <class T>
concept scoped_enum = std::is_enum_v<T> && !std::is_convertible_v<T, std::underlying_type_t<T>>;

template <class Range, class Each>
std::string joined(const Range& range, const char* open, const char* close, Each each) {
    std::string out = open;
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += each(element);
    }
    return out + close;
}

template <class Tuple, std::size_t... I>
std::string tuple_rendering(const Tuple& value, std::index_sequence<I...>) {
    std::string out = "(";
    ((out += (I == 0 ? "" : ", "), out += diagnostic(get<I>(value))), ...);
    return out + ")";
}

template <class T>
std::string fallback_rendering(const T& value) {
    if constexpr (std::is_enum_v<T> && !has_own_fmt_formatter<T>) {
        using Number = std::underlying_type_t<T>;
        if constexpr (scoped_enum<T> && streamable<T>) {
            return streamed_rendering(std::addressof(value), &write_streamed<T>);
        } else if constexpr (std::is_signed_v<Number>) {
            return enum_rendering(typeid(T), static_cast<long long>(value));
        } else {
            return enum_rendering(typeid(T), static_cast<unsigned long long>(value));
        }
    } else if constexpr (std::is_null_pointer_v<T>) {
        return "nullptr";
    } else if constexpr (smart_pointer<T>) {
        return pointer_rendering(value.get());
    } else if constexpr (!std::is_array_v<T> && fmt::is_formattable<T>::value) {
        return fmt::format("{}", value);
    } else if constexpr (std::is_array_v<T> || range_like<T>) {
        if constexpr (map_like<T>) {
            return joined(value, "{", "}", [](const auto& entry) {
                return diagnostic(entry.first) + ": " + diagnostic(entry.second);
            });
        } else {
            return joined(value, set_like<T> ? "{" : "[", set_like<T> ? "}" : "]",
                          [](const auto& element) { return diagnostic(element); });
        }
    } else if constexpr (tuple_like<T>) {
        return tuple_rendering(value, std::make_index_sequence<std::tuple_size<T>::value>{});
    } else if constexpr (streamable<T>) {
        return streamed_rendering(std::addressof(value), &write_streamed<T>);
    } else if constexpr (std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>) {
        return pointer_rendering(value);
    } else {
        return bytes_rendering(typeid(T),
                               reinterpret_cast<const unsigned char*>(std::addressof(value)),
                               sizeof(T), std::is_empty_v<T>);
    }
}

}  // namespace detail

template <class T, class = void>
struct Diagnostic {
    static std::string render(const T& value) { return detail::fallback_rendering(value); }
};

template <>
struct Diagnostic<std::string> {
    static std::string render(const std::string& v) { return quoted_text(v); }
};
template <>
struct Diagnostic<std::string_view> {
    static std::string render(std::string_view v) { return quoted_text(v); }
};
template <>
struct Diagnostic<const char*> {
    static std::string render(const char* v) { return v ? quoted_text(v) : "nullptr"; }
};
template <std::size_t N>
struct Diagnostic<char[N]> {
    static std::string render(const char (&v)[N]) { return quoted_text(std::string_view(v)); }
};
template <>
struct Diagnostic<bool> {
    static std::string render(bool v) { return v ? "true" : "false"; }
};
template <>
struct Diagnostic<char> {
    static std::string render(char v) {
        std::string quoted = quoted_text(std::string_view(&v, 1));
        quoted.front() = '\'';
        quoted.back() = '\'';
        return quoted;
    }
};
template <>
struct Diagnostic<IoError> {
    static std::string render(const IoError& e) { return e.diagnostic(); }
};
template <class T>
struct Diagnostic<std::optional<T>> {
    static std::string render(const std::optional<T>& v);
};

template <class T>
std::string diagnostic(const T& value) {
    return Diagnostic<std::remove_cv_t<T>>::render(value);
}

template <class T>
std::string Diagnostic<std::optional<T>>::render(const std::optional<T>& v) {
    return v ? "Some(" + diagnostic(*v) + ")" : std::string("None");
}

}  // namespace testrun
