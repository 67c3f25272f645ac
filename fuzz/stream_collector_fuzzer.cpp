// Fuzzes the collection of the listener's output: the line splitter, the UTF-8 check and the
// collector over a pipe. The last eight bytes of the input seed the piece sizes; the rest is the
// stream. Each is held against references written here, simple enough to trust by reading:
// - the splitter gives the same lines whether fed whole or in pieces, with or without taking
//   lines between the pieces, and those lines are the reference split;
// - the UTF-8 check agrees with a decoder that computes each code point and then judges it, and
//   for valid text the library's decoding yields the same code points;
// - the collector's buffer holds the lines before the first invalid one, and its end names that
//   line.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/oracle.hpp"
#include "race/fd.hpp"
#include "race/line_splitter.hpp"
#include "race/stream_collector.hpp"
#include "testrun/utf8.hpp"

namespace {

using fuzz::require;

std::vector<std::string> reference_lines(std::string_view stream) {
    std::vector<std::string> lines;
    std::string line;
    for (const char byte : stream) {
        if (byte != '\n') {
            line += byte;
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Decodes by first gathering the code point a lead byte announces and only then judging it, the
// reverse of the library's byte-range tables.
std::optional<std::vector<char32_t>> reference_decode(std::string_view text) {
    std::vector<char32_t> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return std::nullopt;  // a continuation byte or 0xF8..0xFF in lead position
        }
        if (text.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | (byte & 0x3F);
        }
        constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

void check_utf8(std::string_view text) {
    const std::optional<std::vector<char32_t>> reference = reference_decode(text);
    require(testrun::is_valid_utf8(text) == reference.has_value(),
            "is_valid_utf8 disagrees with the reference decoder");
    const std::string lossy = testrun::utf8_lossy(text);
    require(reference_decode(lossy).has_value(), "the lossy decoding is not valid UTF-8");
    if (!reference) {
        return;
    }
    require(lossy == text, "the lossy decoding changed valid text");
    std::size_t pos = 0;
    std::string encoded;
    for (const char32_t expected : *reference) {
        const std::optional<char32_t> point = testrun::next_code_point(text, pos);
        require(point == expected, "next_code_point decodes another code point");
        testrun::append_utf8(encoded, expected);
    }
    require(pos == text.size(), "next_code_point stops short of the end");
    require(encoded == text, "append_utf8 does not give back the original bytes");
}

// Numbers for the piece sizes and choices, drawn from the input's seed.
class Draws {
  public:
    explicit Draws(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

std::vector<std::string> drain(race::LineSplitter& splitter, std::vector<std::string> lines) {
    while (std::optional<std::string> line = splitter.next_line()) {
        lines.push_back(std::move(*line));
    }
    return lines;
}

std::vector<std::string> finish(race::LineSplitter& splitter, std::vector<std::string> lines) {
    lines = drain(splitter, std::move(lines));
    if (std::optional<std::string> last = splitter.last_line()) {
        lines.push_back(std::move(*last));
    }
    require(!splitter.next_line() && !splitter.last_line(), "lines after the last one");
    return lines;
}

std::vector<std::string> split_whole(std::string_view stream) {
    race::LineSplitter splitter;
    splitter.feed(stream);
    return finish(splitter, {});
}

// Pieces of 1 to `largest` bytes, with an empty piece now and then (the end-of-stream read
// feeds one), and lines taken after some pieces only.
std::vector<std::string> split_in_pieces(std::string_view stream, std::uint64_t seed) {
    Draws draws(seed);
    constexpr std::size_t kLargest[] = {1, 2, 3, 5, 16, 64, 1024};
    const std::size_t largest = kLargest[draws.next() % std::size(kLargest)];
    race::LineSplitter splitter;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::uint64_t draw = draws.next();
        const std::size_t piece = draw % 8 == 0 ? 0 : 1 + (draw >> 8) % largest;
        splitter.feed(stream.substr(at, piece));
        at += std::min(piece, stream.size() - at);
        if ((draw >> 4) % 4 != 0) {
            lines = drain(splitter, std::move(lines));
        }
    }
    return finish(splitter, std::move(lines));
}

void check_collector(std::string_view stream, const std::vector<std::string>& lines) {
    auto pipe = race::make_pipe();
    require(pipe.has_value(), "no pipe");
    // The whole stream is written before the collector reads, so it must fit in the pipe.
    const int capacity = ::fcntl(pipe->write_end.get(), F_GETPIPE_SZ);
    if (capacity < 0 || stream.size() > static_cast<std::size_t>(capacity)) {
        return;
    }
    require(race::write_all(pipe->write_end.get(), stream).has_value(), "writing the pipe");
    pipe->write_end.reset();

    std::string expected_buffer;
    std::size_t invalid_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!reference_decode(lines[i])) {
            invalid_line = i + 1;
            break;
        }
        expected_buffer += lines[i];
        expected_buffer += '\n';
    }

    const auto buffer = std::make_shared<testrun::PoisonMutex<std::string>>();
    const race::StreamEnd end = race::collect_stream_lines(buffer, std::move(pipe->read_end));
    require(!end.read_error.has_value(), "a read error from a pipe holding the whole stream");
    if (invalid_line == 0) {
        require(end.reason == race::StreamEnd::Reason::EndOfStream && end.invalid_line == 0,
                "a valid stream did not end at its end");
    } else {
        require(end.reason == race::StreamEnd::Reason::InvalidUtf8,
                "an invalid line did not end the collection");
        require(end.invalid_line == invalid_line, "the end names another invalid line");
    }
    require(*buffer->lock_ignoring_poison() == expected_buffer,
            "the collected buffer differs from the reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto seed = input.ConsumeIntegral<std::uint64_t>();
    const std::string stream = input.ConsumeRemainingBytesAsString();

    const std::vector<std::string> lines = reference_lines(stream);
    require(split_whole(stream) == lines, "the splitter fed whole differs from the reference");
    require(split_in_pieces(stream, seed) == lines,
            "the splitter fed in pieces differs from the reference");

    check_utf8(stream);
    for (const std::string& line : lines) {
        require(testrun::is_valid_utf8(line) == reference_decode(line).has_value(),
                "is_valid_utf8 disagrees with the reference decoder on a line");
    }
    check_collector(stream, lines);
    return 0;
}
