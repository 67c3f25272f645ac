#pragma once
// The terminal that colours through a terminal description's control strings.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/terminal/color_terminal.hpp"
#include "runner/run_report/terminal/terminfo_expand.hpp"
#include "runner/run_report/terminal/terminfo_reader.hpp"
#include "runner/run_report/terminal/terminfo_search.hpp"

namespace testrun {

class TerminfoTerminal final : public ColorTerminal {
  public:
    TerminfoTerminal(terminfo::Description description, std::unique_ptr<ByteSink> out);

    void write(std::string_view bytes) override { out_->write(bytes); }
    void flush() override { out_->flush(); }
    // Colours 8-15 fall back to 0-7 when the description has fewer colours; writes "setaf"
    // when the colour is then below the colour count.
    bool set_foreground(std::uint32_t colour) override;
    // Writes the first of "sgr0", "sgr" and "op" the description has.
    bool reset_colours() override;

    // "colors" when the description can set both the foreground and the background; else 0.
    std::uint32_t colour_count() const noexcept { return colour_count_; }
    const terminfo::Description& description() const noexcept { return description_; }

  private:
    // The capability expanded with `arguments`, its delays removed. Throws IoError (InvalidData)
    // when it cannot be expanded.
    std::string control_string(const std::string& capability,
                               std::span<const terminfo::Value> arguments);

    terminfo::Description description_;
    std::uint32_t colour_count_;
    terminfo::StaticVariables statics_;
    std::unique_ptr<ByteSink> out_;
};

// `text` without its delay requests "$<{digits}[.{digits}][*][/]>". The terminal is sent no
// padding for them: output is not paced for a terminal line speed.
std::string without_delays(std::string_view text);

// The terminal for `environment`'s TERM writing to `out`; null when no description can be had.
std::unique_ptr<TerminfoTerminal> open_terminfo_terminal(
    const terminfo::LookupEnvironment& environment, std::unique_ptr<ByteSink> out);

}  // namespace testrun
