#pragma once
// Diagnostic renderings: how checks show values inside failure messages. Texts are quoted with
// escapes, integers are decimal, errors are structured. Specialise `Diagnostic<T>` for a type of
// your own, or give it a fmt formatter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "testrun/io_error.hpp"

namespace testrun {

// "\"...\"" with \" \\ \n \r \t \0 escaped and other control or non-printable characters as
// \u{hex}; invalid UTF-8 bytes show as U+FFFD, as in every lossy decoding.
std::string quoted_text(std::string_view text);

template <class T, class = void>
struct Diagnostic {
    static std::string render(const T& value) { return fmt::format("{}", value); }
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
    static std::string render(const char* v) { return quoted_text(v); }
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
