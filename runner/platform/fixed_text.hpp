#pragma once
// Text composed in a buffer the caller provides, for places where nothing may allocate: a signal
// handler, an exception filter on the last of a stack. What does not fit is cut off.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace testrun {

class FixedText {
  public:
    template <std::size_t N>
    explicit FixedText(char (&buffer)[N]) noexcept : buffer_(buffer), capacity_(N) {}

    void add(std::string_view text) noexcept {
        const std::size_t length = std::min(text.size(), capacity_ - used_);
        std::memcpy(buffer_ + used_, text.data(), length);
        used_ += length;
    }

    void add_decimal(std::uint64_t value) noexcept { add_digits(value, 10); }

    // Upper-case digits after "0x", as system status codes are written.
    void add_hex(std::uint64_t value) noexcept {
        add("0x");
        add_digits(value, 16);
    }

    std::string_view text() const noexcept { return std::string_view(buffer_, used_); }

  private:
    void add_digits(std::uint64_t value, unsigned base) noexcept {
        constexpr std::string_view kDigits = "0123456789ABCDEF";
        char digits[64];
        std::size_t at = sizeof digits;
        do {
            digits[--at] = kDigits[value % base];
            value /= base;
        } while (value != 0);
        add(std::string_view(digits + at, sizeof digits - at));
    }

    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace testrun
