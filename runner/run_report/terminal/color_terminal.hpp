#pragma once
// A colour-capable terminal over standard output.

#include <cstdint>
#include <memory>
#include <string_view>

namespace testrun {

class ColorTerminal {
  public:
    virtual ~ColorTerminal() = default;

    // Writes the bytes to standard output; throws IoError on failure.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
    // True when the terminal switched the colour; false when it cannot. Throws IoError when
    // writing fails or the description's string cannot be expanded (kind InvalidData).
    virtual bool set_foreground(std::uint32_t colour) = 0;
    virtual bool reset_colours() = 0;
};

// The terminal for standard output: a terminal description's back-end, else the console
// back-end where the platform has one, else nothing (the reports then write plain output).
std::unique_ptr<ColorTerminal> open_stdout_terminal();

}  // namespace testrun
