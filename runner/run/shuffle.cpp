#include "runner/run/shuffle.hpp"

#include <numeric>
#include <utility>

#include "runner/run/siphash.hpp"

namespace testrun {

namespace {

void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Each name is framed as the hashing of a text value would frame it: a tag, the bytes, an end
// mark; then the padding kind, which is 0 for every test in the queue.
constexpr std::uint64_t kNameTag = 2;
constexpr char kNameEnd = '\xff';
constexpr std::uint64_t kNoPadding = 0;

}  // namespace

std::uint64_t names_hash(const std::vector<std::string>& names) {
    std::string stream;
    append_u64_le(stream, names.size());
    for (const std::string& name : names) {
        append_u64_le(stream, kNameTag);
        stream += name;
        stream += kNameEnd;
        append_u64_le(stream, kNoPadding);
    }
    return siphash(kSipHash13, 0, 0, stream);
}

std::vector<std::size_t> shuffled_order(const std::vector<std::string>& names, std::uint64_t seed) {
    const std::uint64_t hash = names_hash(names);
    std::uint64_t state = seed;
    auto draw = [&] {
        std::string block;
        append_u64_le(block, state);
        append_u64_le(block, hash);
        state = siphash(kSipHash13, 0, 0, block);
        return state;
    };
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = i + static_cast<std::size_t>(draw() % (n - i));
        std::swap(order[i], order[j]);
    }
    return order;
}

}  // namespace testrun
