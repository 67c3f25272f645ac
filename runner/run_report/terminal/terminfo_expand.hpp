#pragma once
// Expanding a description's parameterized strings: the %-codes of a small stack machine that
// turn a capability and its arguments into the bytes for the terminal.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "testrun/expected.hpp"

namespace testrun::terminfo {

// An argument or stack value: a number, or a text for %s and %l.
class Value {
  public:
    Value(std::int32_t number = 0) : number_(number) {}
    Value(std::string text) : text_(std::move(text)), is_text_(true) {}

    bool is_text() const noexcept { return is_text_; }
    std::int32_t number() const noexcept { return number_; }
    const std::string& text() const noexcept { return text_; }
    std::int32_t& number() noexcept { return number_; }
    std::string& text() noexcept { return text_; }

  private:
    std::int32_t number_ = 0;
    std::string text_;
    bool is_text_ = false;
};

// The variables %PA..%PZ set and %gA..%gZ read: they keep their values from one expansion to
// the next of the same terminal. (The lower-case ones live for one expansion only.)
struct StaticVariables {
    std::array<Value, 26> values{};
};

// `format` expanded with up to nine arguments (missing ones are the number 0). On failure, the
// reason as text. Where the terminfo rules leave a result open, the terminal database's own
// library sets the example: a value taken from an empty stack is 0, a division by zero gives 0
// and a lone '%' at the end of the string writes nothing.
Expected<std::string, std::string> expand(std::string_view format, std::span<const Value> arguments,
                                          StaticVariables& statics);

}  // namespace testrun::terminfo
