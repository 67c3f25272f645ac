/*
 * Turns the bytes of a pipe into checked lines on a reader thread and shares them with the thread
 * that started it. The reader pulls in chunks, splits them, appends each valid line to the buffer
 * and then calls the observer. Two things are shared: the text, guarded by its mutex, and the end
 * result, which has no lock and is therefore read only once the reader has been joined.
 */
#include "race/stream_collector.hpp"

#include <fmt/format.h>

#include <utility>

#include "race/line_splitter.hpp"
#include "testrun/checks.hpp"
#include "testrun/utf8.hpp"

namespace race {

namespace {

// Lines read from a pipe end, until the stream ends or a read fails.
class LineReader {
  public:
    explicit LineReader(FileDescriptor pipe) : pipe_(std::move(pipe)) {}

    std::optional<std::string> next_line() {
        for (;;) {
            // Lines already split are handed out before the end or an error is looked at, so a
            // chunk with several lines costs one read and none of them is lost.
            if (std::optional<std::string> line = splitter_.next_line()) {
                return line;
            }
            if (at_end_ || read_error_) {
                // Only a real end of the stream releases the unterminated rest as a last line;
                // after a read error it is dropped, as it may be half a line.
                return at_end_ ? splitter_.last_line() : std::nullopt;
            }
            fill();
        }
    }

    const std::optional<testrun::IoError>& read_error() const { return read_error_; }

  private:
    void fill() {
        if (auto read = read_some(pipe_.get(), chunk_); !read) {
            read_error_ = std::move(read).error();
            return;
        }
        // A successful read that yields no bytes is taken as the end of the stream.
        at_end_ = chunk_.empty();
        splitter_.feed(chunk_);
    }

    FileDescriptor pipe_;
    LineSplitter splitter_;
    std::string chunk_;
    bool at_end_ = false;
    std::optional<testrun::IoError> read_error_;
};

}  // namespace

StreamEnd collect_stream_lines(SharedStreamBuffer buffer, FileDescriptor pipe,
                               const LineObserver& observer) {
    LineReader reader(std::move(pipe));
    std::size_t line_number = 0;
    while (std::optional<std::string> line = reader.next_line()) {
        ++line_number;
        if (!testrun::is_valid_utf8(*line)) {
            return StreamEnd{StreamEnd::Reason::InvalidUtf8, line_number, std::nullopt};
        }
        {
            // The guard's block ends before the observer is called, so an observer can take a
            // snapshot without waiting on a lock its own thread holds.
            const auto guard = testrun::unwrap(buffer->lock());
            *guard += *line;
            *guard += '\n';
        }
        if (observer) {
            observer(*line);
        }
    }
    // next_line() gives nothing both at the end and after a failed read; the stored error tells
    // the two apart.
    if (reader.read_error()) {
        return StreamEnd{StreamEnd::Reason::ReadFailed, 0, reader.read_error()};
    }
    return StreamEnd{};
}

std::optional<std::string> unread_stream_reason(const std::optional<StreamEnd>& end) {
    if (!end) {
        return "the stream's reader did not end: some process still held its pipe open";
    }
    switch (end->reason) {
        case StreamEnd::Reason::EndOfStream:
            return std::nullopt;
        case StreamEnd::Reason::ReadFailed:
            return fmt::format("reading the stream failed: {}", end->read_error->plain());
        case StreamEnd::Reason::InvalidUtf8:
            return fmt::format("the stream stopped early on invalid UTF-8 at line {}",
                               end->invalid_line);
    }
    return std::nullopt;
}

StreamCollector StreamCollector::start(FileDescriptor pipe, LineObserver observer) {
    auto buffer = std::make_shared<testrun::PoisonMutex<std::string>>();
    auto end = std::make_shared<std::optional<StreamEnd>>();
    // std::function must be copyable, so the move-only pipe end travels in a shared holder.
    auto pipe_holder = std::make_shared<FileDescriptor>(std::move(pipe));
    DrainThread reader = DrainThread::start("stream_reader", [buffer, end, pipe_holder, observer] {
        *end = collect_stream_lines(buffer, std::move(*pipe_holder), observer);
    });
    return StreamCollector(std::move(buffer), std::move(end), std::move(reader));
}

std::string StreamCollector::snapshot() const {
    const auto guard = testrun::unwrap(buffer_->lock());
    return *guard;
}

std::optional<StreamEnd> StreamCollector::end() const {
    return reader_.joined() ? *end_ : std::nullopt;
}

}  // namespace race
