#pragma once
// Splits a byte stream into lines as its bytes arrive, in pieces of any size.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace race {

// A line ends at a line feed, which is dropped together with one carriage return just before
// it. Bytes after the last line feed form a last line once the stream has ended.
class LineSplitter {
  public:
    void feed(std::string_view bytes);

    // The next whole line, or nothing until more bytes arrive.
    std::optional<std::string> next_line();

    // At the end of the stream: the bytes after the last line feed, if there are any.
    std::optional<std::string> last_line();

  private:
    std::string take_line(std::size_t end, std::size_t next);

    std::string pending_;
    std::size_t start_ = 0;    // where the next line begins in pending_
    std::size_t scanned_ = 0;  // from start_ up to here, pending_ holds no line feed
};

}  // namespace race
