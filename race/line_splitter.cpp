#include "race/line_splitter.hpp"

namespace race {

void LineSplitter::feed(std::string_view bytes) {
    // Lines taken are dropped only here, in one move, so a chunk holding many lines costs one
    // pass and not one shift of the rest per line.
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    pending_ += bytes;
}

std::optional<std::string> LineSplitter::next_line() {
    const auto end = pending_.find('\n', scanned_);
    if (end == std::string::npos) {
        scanned_ = pending_.size();
        return std::nullopt;
    }
    std::string line = take_line(end, end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::optional<std::string> LineSplitter::last_line() {
    if (start_ == pending_.size()) {
        return std::nullopt;
    }
    // Without a line feed after it, a final carriage return belongs to the line.
    return take_line(pending_.size(), pending_.size());
}

std::string LineSplitter::take_line(std::size_t end, std::size_t next) {
    std::string line = pending_.substr(start_, end - start_);
    start_ = next;
    scanned_ = next;
    return line;
}

}  // namespace race
