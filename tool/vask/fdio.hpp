#pragma once
// Whole-buffer reads and writes on raw descriptors. The tool writes its output lines with
// write(2) directly so that each line leaves the process at once, with no stdio buffering.

#include <functional>
#include <string>
#include <string_view>

namespace vask {

// Writes every byte of `bytes` to `fd`, continuing after short writes. A write cut short by a
// signal is continued unless `give_up` (when given) returns true. Returns 0, or the errno of the
// write that failed (EINTR when it gave up).
int write_all(int fd, std::string_view bytes, const std::function<bool()>& give_up = {});

struct ReadResult {
    std::string bytes;
    bool too_large = false;  // more than the limit was available; `bytes` is incomplete
    int error = 0;           // errno of a failed read, else 0
};

// Reads `fd` to its end, keeping at most `limit` bytes.
ReadResult read_to_end(int fd, std::size_t limit);

// Reads the file at `path` whole (at most `limit` bytes); an unreadable or oversized file fails.
ReadResult read_file(const std::string& path, std::size_t limit);

}  // namespace vask
