#pragma once
// The terminal that colours by setting a Windows console's text attributes. The colour mapping
// and the terminal itself are plain code over a small console interface, so that they build and
// run everywhere; the console of standard output comes from the platform.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/terminal/color_terminal.hpp"

namespace testrun::console {

// A console's text attributes: foreground in bits 0-3, background in bits 4-7; in each, bit 3
// is the intensity and bits 0-2 are blue, green and red.
using Attributes = std::uint16_t;

// The palette number (0-15) of four attribute bits.
std::uint32_t colour_of(Attributes four_bits);

struct Colours {
    std::uint32_t foreground = 7;  // white
    std::uint32_t background = 0;  // black
};

// The colours the console shows with `attributes`; white on black when they could not be read.
Colours colours_of(std::optional<Attributes> attributes);

// The attributes that show `colours` (only their low three bits and whether they are above 7
// count).
Attributes attributes_of(Colours colours);

// What the terminal needs from a console.
class Console {
  public:
    virtual ~Console() = default;
    // The current attributes of standard output's console; nothing when they cannot be read.
    virtual std::optional<Attributes> read_attributes() = 0;
    // Failures are ignored: output that is no console simply shows no colour.
    virtual void set_attributes(Attributes attributes) = 0;
};

class ConsoleTerminal final : public ColorTerminal {
  public:
    ConsoleTerminal(std::unique_ptr<Console> console, std::unique_ptr<ByteSink> out);

    void write(std::string_view bytes) override { out_->write(bytes); }
    void flush() override { out_->flush(); }
    // Both always succeed.
    bool set_foreground(std::uint32_t colour) override;
    bool reset_colours() override;

  private:
    void apply();

    std::unique_ptr<Console> console_;
    std::unique_ptr<ByteSink> out_;
    Colours defaults_;
    Colours current_;
};

// The console of the process's standard output (runner/platform/terminal.hpp).
std::unique_ptr<Console> make_stdout_console();

}  // namespace testrun::console
