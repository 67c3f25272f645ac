#pragma once
// Diagnostic renderings: how checks show values inside failure messages. Texts are quoted with
// escapes (a character pointer is a text, a null one "nullptr"; wide texts show as UTF-8),
// characters the same in single quotes, integers are decimal, errors are structured. Specialise
// `Diagnostic<T>` for a type of your own, or give it a fmt formatter; that is the one way to
// change a rendering.
//
// Every other value still shows, in this order of choice:
//   nullptr, a smart pointer             "nullptr", or the address it holds
//   a type fmt formats                   as fmt formats it
//   an enum                              a scoped one's operator<<, else "net::Method(2)"
//   a container or range                 "[1, 2]"; a map "{"a": 1}"; a set "{1, 2}"
//   a pair or tuple                      "(1, "a")"
//   std::optional                        "Some(1)" or "None"
//   a type with operator<<               what it writes: its own operator<<, or any where
//                                        std::ostream is complete (always, with this header)
//   any other object pointer             its address, or "nullptr"
//   anything else                        "net::Point (8 bytes: 01 00 00 00 02 00 00 00)"

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <fmt/format.h>

#include "testrun/fmt_rendering.hpp"
#include "testrun/operand.hpp"

namespace testrun {

// "\"...\"" with \" \\ \n \r \t \0 escaped and other control or non-printable characters as
// \u{hex}; invalid UTF-8 bytes show as U+FFFD, as in every lossy decoding.
std::string quoted_text(std::string_view text);

// A type's name as the source spells it ("net::Method"), where the platform can tell it.
std::string type_name(const std::type_info& type);

namespace detail {

// The operand's rendering.
std::string rendered(const Operand& operand);

// The UTF-8 form of a text or character operand (Text, WideChar).
std::string utf8_of(const Operand& operand);

}  // namespace detail

// This header brings fmt and std::ostream, so its renderings see both.
template <class T>
std::string diagnostic(const T& value) {
    using V = std::remove_cv_t<T>;
    if constexpr (detail::own_diagnostic<V>) {
        return Diagnostic<V>::render(value);
    } else {
        return detail::rendered(detail::make_operand<true, true>(value));
    }
}

}  // namespace testrun
