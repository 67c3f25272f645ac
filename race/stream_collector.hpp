#pragma once
// Drains the listener's standard output on a reader thread, line by line, into a buffer that
// the scenario can copy at any moment.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "race/drain_thread.hpp"
#include "race/fd.hpp"
#include "testrun/io_error.hpp"
#include "testrun/poison_mutex.hpp"

namespace race {

// Every collected line followed by "\n", in arrival order.
using SharedStreamBuffer = std::shared_ptr<testrun::PoisonMutex<std::string>>;

// Why the collection stopped. Only the end of the stream means that everything the listener
// wrote was seen.
struct StreamEnd {
    enum class Reason { EndOfStream, ReadFailed, InvalidUtf8 };
    Reason reason = Reason::EndOfStream;
    std::size_t invalid_line = 0;  // InvalidUtf8: the line's number, counted from 1
    std::optional<testrun::IoError> read_error;
};

// Told of each line once it is in the buffer, on the reader thread.
using LineObserver = std::function<void(const std::string& line)>;

// Appends each line read from `pipe` to the buffer until the stream ends, a read fails or a
// line is not valid UTF-8. A line loses its "\n" and one "\r" before it; bytes after the last
// line feed form a last line. Each line and its "\n" are appended under one hold of the lock.
StreamEnd collect_stream_lines(SharedStreamBuffer buffer, FileDescriptor pipe,
                               const LineObserver& observer = {});

// What keeps the verdict from being known, when the stream was not read to its end: nothing
// when it was. `end` is empty when the reader had not ended when it was last waited for.
std::optional<std::string> unread_stream_reason(const std::optional<StreamEnd>& end);

// The reader thread and the scenario's share of the buffer.
class StreamCollector {
  public:
    // Starts the reader over `pipe`; a thread that cannot be started fails the test.
    static StreamCollector start(FileDescriptor pipe, LineObserver observer = {});

    // A copy of the buffer; a lock poisoned by the reader fails the test.
    std::string snapshot() const;

    // Waits for the reader to end, at most `bound`; a reader still running can be waited for
    // again, and is left on its own when the collector goes: it owns its pipe end and its share
    // of the buffer, and ends when the last writer goes.
    bool join_within(std::chrono::milliseconds bound) { return reader_.join_within(bound); }

    // How the collection ended, once the reader has been joined; nothing before that, or when
    // the reader ended by a failure.
    std::optional<StreamEnd> end() const;

  private:
    using SharedEnd = std::shared_ptr<std::optional<StreamEnd>>;

    StreamCollector(SharedStreamBuffer buffer, SharedEnd end, DrainThread reader)
        : buffer_(std::move(buffer)), end_(std::move(end)), reader_(std::move(reader)) {}

    SharedStreamBuffer buffer_;
    SharedEnd end_;  // written by the reader before it ends, read only after the join
    DrainThread reader_;
};

}  // namespace race
