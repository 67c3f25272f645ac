/*
 * A reader thread cuts the pipe's bytes into lines and appends them to a locked string, which
 * snapshot() copies for the scenario. Thread and collector share ownership of the buffer and the
 * end signal, so either may go away first. join_within waits on the signal before it joins,
 * because join() itself takes no time limit.
 */
#include "tests/stream_hook_race/stream_collector.hpp"

#include <string_view>
#include <utility>

#include "runner/failure/checks.hpp"
#include "runner/text/utf8.hpp"

namespace race {

namespace {

// Splits a byte stream into lines without their line ends.
class LineReader {
  public:
    explicit LineReader(FileDescriptor pipe) : pipe_(std::move(pipe)) {}

    // The next line, or nothing once the stream has ended or a read failed.
    std::optional<std::string> next_line() {
        for (;;) {
            // The search starts at scanned_, so a long line that arrives in many chunks is not
            // searched from its beginning after each one.
            if (const auto end = pending_.find('\n', scanned_); end != std::string::npos) {
                return take_line(end, end + 1);
            }
            scanned_ = pending_.size();
            // With "ab\ncd" as the whole stream, "ab" comes first, then "cd" from here; the call
            // after that finds pending_ empty and returns nothing.
            if (at_end_) {
                return pending_.empty() ? std::nullopt
                                        : take_line(pending_.size(), pending_.size());
            }
            // A failed read returns nothing even when pending_ holds part of a line, unlike the
            // end of the stream.
            if (!fill()) {
                return std::nullopt;
            }
        }
    }

  private:
    bool fill() {
        if (!read_some(pipe_.get(), chunk_)) {
            return false;
        }
        // A read that succeeds without bytes marks the end of the stream.
        at_end_ = chunk_.empty();
        pending_ += chunk_;
        return true;
    }

    std::optional<std::string> take_line(std::size_t end, std::size_t next) {
        std::string line = pending_.substr(0, end);
        // The first test holds only when a line feed was found, so "ab\r\n" gives "ab" while a
        // last "ab\r" without a line feed keeps its "\r".
        if (end < pending_.size() && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        pending_.erase(0, next);
        // The bytes left over may already hold further line feeds, so the next search has to begin
        // at zero.
        scanned_ = 0;
        return line;
    }

    FileDescriptor pipe_;
    std::string pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
    std::string chunk_;
    bool at_end_ = false;
};

}  // namespace

void collect_stream_lines(SharedStreamBuffer buffer, FileDescriptor pipe) {
    LineReader reader(std::move(pipe));
    while (std::optional<std::string> line = reader.next_line()) {
        if (!testrun::is_valid_utf8(*line)) {
            return;
        }
        // The lock is taken for one line at a time and not across next_line(), which can block on
        // the pipe and would keep snapshot() waiting.
        const auto guard = testrun::unwrap(buffer->lock());
        *guard += *line;
        *guard += '\n';
    }
}

void StreamCollector::EndSignal::raise() {
    {
        const std::lock_guard lock(mutex);
        ended = true;
    }
    ended_cv.notify_all();
}

bool StreamCollector::EndSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The predicate catches a signal raised before the wait began and ignores spurious wakeups. At
    // the deadline its value is the result.
    return ended_cv.wait_until(lock, deadline, [this] { return ended; });
}

StreamCollector::StreamCollector(SharedStreamBuffer buffer, std::shared_ptr<EndSignal> end_signal,
                                 testrun::Thread reader)
    : buffer_(std::move(buffer)), end_signal_(std::move(end_signal)), reader_(std::move(reader)) {}

StreamCollector StreamCollector::start(FileDescriptor pipe) {
    auto buffer = std::make_shared<testrun::PoisonMutex<std::string>>();
    auto end_signal = std::make_shared<EndSignal>();
    // std::function must be copyable, so the move-only pipe end travels in a shared holder.
    auto pipe_holder = std::make_shared<FileDescriptor>(std::move(pipe));
    auto body = [buffer, end_signal, pipe_holder] {
        // Raising from a destructor covers a normal return and an exception alike. Without the
        // signal, join_within would use up its whole bound and detach a thread that had already
        // finished.
        struct RaiseOnExit {
            EndSignal& signal;
            ~RaiseOnExit() { signal.raise(); }
        } raise_on_exit{*end_signal};
        collect_stream_lines(buffer, std::move(*pipe_holder));
    };
    testrun::Thread reader = testrun::expect(
        testrun::spawn_thread("stream_reader", testrun::kDefaultStackSize, std::move(body)),
        "failed to spawn thread");
    return StreamCollector(std::move(buffer), std::move(end_signal), std::move(reader));
}

std::string StreamCollector::snapshot() const {
    const auto guard = testrun::unwrap(buffer_->lock());
    return *guard;
}

bool StreamCollector::join_within(std::chrono::milliseconds bound) {
    // Both outcomes below empty reader_, so a later call returns true at once, even after one that
    // returned false.
    if (!reader_) {
        return true;
    }
    if (!end_signal_->wait_until(std::chrono::steady_clock::now() + bound)) {
        reader_.reset();  // detaches
        return false;
    }
    (void)reader_->join();
    reader_.reset();
    return true;
}

}  // namespace race
