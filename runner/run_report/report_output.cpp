#include "runner/run_report/report_output.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/stdout_diversion.hpp"
#include "runner/platform/terminal.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

namespace {

class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}

    void write(std::string_view bytes) override {
        if (auto written = write_all_fd(fd_, bytes); !written) {
            throw std::move(written).error();
        }
        platform::note_watcher_progress();
    }

    // Nothing is buffered on this side of the descriptor.
    void flush() override {}

  private:
    int fd_;
};

// Where the reports' standard output goes: descriptor 1 until it is reserved for them.
std::atomic<int> g_report_stdout_fd{kStdoutFd};

// A buffer this large is given back after its flush rather than kept for the next text: most
// texts are a line, and only a results section with much captured output grows it.
constexpr std::size_t kKeptBufferSize = 64 * 1024;

class BufferedSink final : public ByteSink {
  public:
    explicit BufferedSink(std::unique_ptr<ByteSink> out) : out_(std::move(out)) {}

    void write(std::string_view bytes) override { waiting_.append(bytes); }

    // What failed to go out is dropped with the error, so that no later flush repeats it.
    void flush() override {
        std::string bytes;
        bytes.swap(waiting_);
        if (!bytes.empty()) {
            out_->write(bytes);
        }
        out_->flush();
        if (bytes.capacity() <= kKeptBufferSize) {
            bytes.clear();
            waiting_.swap(bytes);
        }
    }

  private:
    std::unique_ptr<ByteSink> out_;
    std::string waiting_;
};

}  // namespace

std::unique_ptr<ByteSink> make_fd_sink(int fd) {
    return std::make_unique<FdSink>(fd);
}

std::unique_ptr<ByteSink> make_buffered_sink(std::unique_ptr<ByteSink> out) {
    return std::make_unique<BufferedSink>(std::move(out));
}

std::unique_ptr<ByteSink> make_stdout_sink() {
    return make_fd_sink(g_report_stdout_fd.load(std::memory_order_relaxed));
}

void reserve_stdout_for_reports(bool only_reports) {
    static std::once_flag reserved;
    std::call_once(reserved, [only_reports] {
        const std::optional<int> copy =
            only_reports ? platform::divert_stdout() : platform::copy_stdout();
        if (copy) {
            g_report_stdout_fd.store(*copy, std::memory_order_relaxed);
        }
    });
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
        if (gathering_ == 0) {
            terminal_->flush();
        }
    } else if (gathering_ != 0) {
        gathered_ += text;
    } else {
        plain_->write(text);
        plain_->flush();
    }
}

void ReportOutput::write_coloured(std::string_view word, Colour colour) {
    if (!terminal_) {
        write(word);
        return;
    }
    terminal_->set_foreground(static_cast<std::uint32_t>(colour));
    terminal_->write(word);
    terminal_->reset_colours();
    if (gathering_ == 0) {
        terminal_->flush();
    }
}

void ReportOutput::send_gathered() {
    if (terminal_) {
        terminal_->flush();
        return;
    }
    std::string text;
    text.swap(gathered_);
    plain_->write(text);
    plain_->flush();
    text.clear();
    gathered_.swap(text);  // keeps the capacity for the next line
}

}  // namespace testrun
