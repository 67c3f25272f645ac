#pragma once
// Drains the listener's standard output on a reader thread, line by line, into a buffer that
// the scenario can copy at any moment.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runner/thread/poison_mutex.hpp"
#include "runner/thread/thread.hpp"
#include "tests/stream_hook_race/fd.hpp"

namespace race {

// Every collected line followed by "\n", in arrival order.
using SharedStreamBuffer = std::shared_ptr<testrun::PoisonMutex<std::string>>;

// Appends each line read from `pipe` to the buffer until the stream ends, a read fails or a
// line is not valid UTF-8. A line loses its "\n" and one "\r" before it; bytes after the last
// line feed form a last line. Each line and its "\n" are appended under one hold of the lock.
void collect_stream_lines(SharedStreamBuffer buffer, FileDescriptor pipe);

// The reader thread and the scenario's share of the buffer.
class StreamCollector {
  public:
    // Starts the reader over `pipe`; a thread that cannot be started fails the test.
    static StreamCollector start(FileDescriptor pipe);

    // A copy of the buffer; a lock poisoned by the reader fails the test.
    std::string snapshot() const;

    // Waits for the reader to end, at most `bound`. A reader that ended is joined and true is
    // returned. Otherwise the reader is left running on its own: it owns its pipe end and its
    // share of the buffer, and ends when the last writer of the pipe goes away.
    bool join_within(std::chrono::milliseconds bound);

  private:
    // Raised by the reader on its way out, however it ends.
    struct EndSignal {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;

        void raise();
        bool wait_until(std::chrono::steady_clock::time_point deadline);
    };

    StreamCollector(SharedStreamBuffer buffer, std::shared_ptr<EndSignal> end_signal,
                    testrun::Thread reader);

    SharedStreamBuffer buffer_;
    std::shared_ptr<EndSignal> end_signal_;
    std::optional<testrun::Thread> reader_;
};

}  // namespace race
