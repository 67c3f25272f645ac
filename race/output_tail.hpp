#pragma once
// Drains one output of a child process on a thread of its own for as long as the child writes,
// keeping only the last bytes: a child must never block on a pipe that nobody reads, and what
// it said last is what explains a failure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "race/drain_thread.hpp"
#include "race/fd.hpp"

namespace race {

inline constexpr std::size_t kOutputTailBytes = 4096;

class OutputTail {
  public:
    // Starts draining `pipe` on a thread named `thread_name`; a thread that cannot be started
    // fails the test.
    static OutputTail start(std::string thread_name, FileDescriptor pipe);

    bool join_within(std::chrono::milliseconds bound) { return drain_.join_within(bound); }

    struct Tail {
        std::string last_bytes;   // at most kOutputTailBytes
        std::uint64_t total = 0;  // every byte read
    };
    // What was read so far; also while the thread still reads.
    Tail tail() const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        Tail tail;

        void add(std::string_view bytes);
    };

    OutputTail(std::shared_ptr<Shared> shared, DrainThread drain)
        : shared_(std::move(shared)), drain_(std::move(drain)) {}

    std::shared_ptr<Shared> shared_;
    DrainThread drain_;
};

// "{what} ({n} bytes):" or "{what} (last {k} of {n} bytes):", a line feed, the bytes as UTF-8
// text (U+FFFD for what is not), and a line feed unless they end with one; empty for no bytes.
std::string describe_tail(std::string_view what, const OutputTail::Tail& tail);

}  // namespace race
