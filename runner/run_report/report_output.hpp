#pragma once
// Where a report writes: a colour-capable terminal over standard output, or a plain byte sink
// (standard output itself, or any other sink a caller supplies).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runner/run_report/terminal/color_terminal.hpp"

namespace testrun {

// The palette numbers the reports use.
enum class Colour : std::uint32_t { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// A destination for report bytes without colour.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes all of `bytes` or throws IoError; what was written before the error stays written.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

// Writes straight to a file descriptor, retrying interrupted and partial writes.
std::unique_ptr<ByteSink> make_fd_sink(int fd);
// Keeps what it is given until its flush, then writes it to `out` in one piece: a coloured word
// (the colour, the word, the colour's end) then reaches a terminal in one write.
std::unique_ptr<ByteSink> make_buffered_sink(std::unique_ptr<ByteSink> out);
// The process's standard output file descriptor itself (or the reports' own copy of it, below).
// The standard streams are bypassed on purpose: while tests run, std::cout's buffer may be
// redirected into a test's capture.
std::unique_ptr<ByteSink> make_stdout_sink();

// For the rest of the process, the reports write through a private copy of standard output, so
// that a test that points descriptor 1 elsewhere (at /dev/null, to silence a library) or closes
// it silences only its own output. With `only_reports` (reports that programs read), standard
// output also carries the reports and nothing else: descriptor 1 leads to standard error, where
// C stdio, raw writes, forked children and started programs then write
// (platform/stdout_diversion.hpp), and what C stdio still holds for standard output goes there
// too. Without it, the tests share standard output with the report as before. Once per process;
// a second call changes nothing.
void reserve_stdout_for_reports(bool only_reports);

// Whether standard output is an interactive terminal.
bool stdout_is_terminal();

class ReportOutput {
  public:
    explicit ReportOutput(std::unique_ptr<ColorTerminal> terminal);
    explicit ReportOutput(std::unique_ptr<ByteSink> plain);

    // A terminal over standard output when one can be had, else plain standard output.
    static ReportOutput open_stdout();

    // Writes the whole text, then flushes. Throws IoError.
    void write(std::string_view text);
    // On a terminal: the colour, the word, the reset, a flush. On plain output: the word alone.
    // Whether the terminal could switch colours does not matter; write errors do.
    void write_coloured(std::string_view word, Colour colour);

    // Runs `write_texts`, whose texts then go out together at its end, with one flush: a line
    // made of several texts reaches plain output in one write, and a terminal in one write too
    // when the terminal's sink is buffered. When `write_texts` fails, what it wrote goes out
    // before the failure goes on, as it would have without the gathering.
    template <class WriteTexts>
    void in_one_flush(WriteTexts&& write_texts) {
        ++gathering_;
        try {
            write_texts();
        } catch (...) {
            if (--gathering_ == 0) {
                send_gathered();
            }
            throw;
        }
        if (--gathering_ == 0) {
            send_gathered();
        }
    }

  private:
    void send_gathered();

    std::unique_ptr<ColorTerminal> terminal_;
    std::unique_ptr<ByteSink> plain_;
    int gathering_ = 0;     // how many in_one_flush calls are under way
    std::string gathered_;  // plain output's texts while gathering
};

}  // namespace testrun
