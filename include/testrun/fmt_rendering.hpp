#pragma once
// The renderings that need fmt: a type with a fmt formatter shows what it writes, and a message
// whose arguments the library cannot format on its own is formatted here. A test file gets this
// with fmt (testrun/operand.hpp brings it when fmt came first) or by including it.

#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "testrun/operand.hpp"

#define TR_DETAIL_FMT_RENDERING 1

namespace testrun::detail {

template <class T>
struct FmtRendering {
    static constexpr bool formattable = fmt::is_formattable<T>::value;
    static constexpr bool own_formatter = std::is_default_constructible_v<fmt::formatter<T>>;

    static void render(Text& out, const T& value) {
        const std::string text = fmt::format("{}", value);
        text_append(out, text.data(), text.size());
    }
};

}  // namespace testrun::detail

namespace testrun::detail {

// The message of a check whose format fmt refuses.
std::string bad_format_message(const char* format, const char* problem);

template <class... Args>
struct FmtMessage {
    std::string text;
    Operand arg;

    explicit FmtMessage(const char* format, const Args&... args) {
        try {
            text = fmt::vformat(format, fmt::make_format_args(args...));
        } catch (const fmt::format_error& e) {
            text = bad_format_message(format, e.what());
        }
        arg.kind = OperandKind::Text;
        arg.data = text.data();
        arg.size = text.size();
    }
    FmtMessage(const FmtMessage&) = delete;
    FmtMessage& operator=(const FmtMessage&) = delete;
    operator Message() const noexcept { return {"{}", &arg, 1}; }
};

}  // namespace testrun::detail
