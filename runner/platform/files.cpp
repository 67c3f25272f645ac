/*
 * Gathers a reader's chunks into one string under a size limit.
 */
#include "runner/platform/files.hpp"

#include <array>

namespace testrun::platform {

std::optional<std::string> read_up_to(std::size_t limit, const ChunkReader& read_chunk) {
    std::string bytes;
    std::array<char, 4096> chunk;
    // At exactly `limit` bytes one more read is needed: 0 means the whole file fitted, more means
    // it is too large.
    while (bytes.size() <= limit) {
        const std::optional<std::size_t> n = read_chunk(chunk);
        if (!n) {
            return std::nullopt;
        }
        if (*n == 0) {
            return bytes;
        }
        bytes.append(chunk.data(), *n);
    }
    return std::nullopt;  // larger than the limit
}

}  // namespace testrun::platform
