#include "runner/run_report/terminal/console_terminal.hpp"

#include <array>
#include <utility>

#include "runner/platform/terminal.hpp"
#include "testrun/io_error.hpp"

namespace testrun::console {

namespace {

// The console orders its colour bits blue, green, red; the palette orders them red, green,
// blue. Either way the swap is the same table.
constexpr std::array<std::uint32_t, 8> kSwapRedAndBlue = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr Attributes kIntensity = 8;
constexpr unsigned kBackgroundShift = 4;

Attributes four_bits_of(std::uint32_t colour) {
    const auto bits = static_cast<Attributes>(kSwapRedAndBlue[colour & 7]);
    return colour > 7 ? static_cast<Attributes>(bits | kIntensity) : bits;
}

class StdoutConsole final : public Console {
  public:
    std::optional<Attributes> read_attributes() override {
        return platform::read_stdout_console_attributes();
    }
    void set_attributes(Attributes attributes) override {
        platform::write_stdout_console_attributes(attributes);
    }
};

}  // namespace

std::unique_ptr<Console> make_stdout_console() {
    return std::make_unique<StdoutConsole>();
}

std::uint32_t colour_of(Attributes four_bits) {
    const std::uint32_t colour = kSwapRedAndBlue[four_bits & 7];
    return (four_bits & kIntensity) != 0 ? colour + 8 : colour;
}

Colours colours_of(std::optional<Attributes> attributes) {
    if (!attributes) {
        return Colours{};
    }
    return Colours{colour_of(*attributes & 0xf),
                   colour_of(static_cast<Attributes>(*attributes >> kBackgroundShift & 0xf))};
}

Attributes attributes_of(Colours colours) {
    return static_cast<Attributes>(four_bits_of(colours.foreground) |
                                   four_bits_of(colours.background) << kBackgroundShift);
}

ConsoleTerminal::ConsoleTerminal(std::unique_ptr<Console> console, std::unique_ptr<ByteSink> out)
    : console_(std::move(console)),
      out_(std::move(out)),
      defaults_(colours_of(console_->read_attributes())),
      current_(defaults_) {}

bool ConsoleTerminal::set_foreground(std::uint32_t colour) {
    current_.foreground = colour;
    apply();
    return true;
}

bool ConsoleTerminal::reset_colours() {
    current_ = defaults_;
    apply();
    return true;
}

// Text already written must show in the colours it was written with.
void ConsoleTerminal::apply() {
    try {
        out_->flush();
    } catch (const IoError&) {
        // A failed flush leaves nothing to colour differently; the next write reports it.
    }
    console_->set_attributes(attributes_of(current_));
}

}  // namespace testrun::console
