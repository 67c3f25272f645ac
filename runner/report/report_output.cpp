/*
 * Carries report text to standard output, through a colour terminal where one can be opened and
 * through a plain byte sink otherwise. Each constructor sets one of the two pointers, and the
 * write methods choose by whether terminal_ is set. Each write ends in a flush, so finished text
 * does not wait in a buffer here.
 */
#include "runner/report/report_output.hpp"

#include <utility>

#include "runner/platform/terminal.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

namespace {

// Does not close the descriptor, which stays the caller's. A failed write is thrown as an
// exception and passes through ReportOutput::write to the writer that called it.
class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}

    void write(std::string_view bytes) override {
        if (auto written = write_all_fd(fd_, bytes); !written) {
            throw std::move(written).error();
        }
    }

    // Nothing is buffered on this side of the descriptor.
    void flush() override {}

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<ByteSink> make_fd_sink(int fd) {
    return std::make_unique<FdSink>(fd);
}

std::unique_ptr<ByteSink> make_stdout_sink() {
    return make_fd_sink(kStdoutFd);
}

bool stdout_is_terminal() {
    return platform::stdout_is_terminal();
}

ReportOutput::ReportOutput(std::unique_ptr<ColorTerminal> terminal)
    : terminal_(std::move(terminal)) {}

ReportOutput::ReportOutput(std::unique_ptr<ByteSink> plain) : plain_(std::move(plain)) {}

ReportOutput ReportOutput::open_stdout() {
    if (auto terminal = open_stdout_terminal()) {
        return ReportOutput(std::move(terminal));
    }
    return ReportOutput(make_stdout_sink());
}

void ReportOutput::write(std::string_view text) {
    if (terminal_) {
        terminal_->write(text);
        terminal_->flush();
    } else {
        plain_->write(text);
        plain_->flush();
    }
}

// Colours are reset before the flush, so text written later does not inherit them.
void ReportOutput::write_coloured(std::string_view word, Colour colour) {
    if (!terminal_) {
        write(word);
        return;
    }
    terminal_->set_foreground(static_cast<std::uint32_t>(colour));
    terminal_->write(word);
    terminal_->reset_colours();
    terminal_->flush();
}

}  // namespace testrun
