/*
 * Hashes a byte string to 64 bits under two key words. The keys seed four state words, the input
 * is absorbed as little-endian 8-byte words, and extra rounds mix the state before it is folded
 * into one result. The caller picks both round counts.
 */
#include "runner/run/siphash.hpp"

#include <bit>
#include <cstring>

namespace testrun {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t word, int rounds) {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i) {
            round();
        }
        v0 ^= word;
    }
};

// Shifting byte by byte gives the same word on any host byte order. A count above 8 would shift
// past the word's width.
std::uint64_t load_le(const unsigned char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return word;
}

}  // namespace

std::uint64_t siphash(SipRounds rounds, std::uint64_t key0, std::uint64_t key1,
                      std::string_view bytes) {
    SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL,
               key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        s.absorb(load_le(data + at, 8), rounds.compression);
    }
    // At most 7 tail bytes remain, so the top byte is free for the length modulo 256: 13 bytes
    // leave 5 here, under a top byte of 13. Empty input still absorbs this word.
    const std::uint64_t last = load_le(data + whole, bytes.size() - whole) |
                               (static_cast<std::uint64_t>(bytes.size()) << 56);
    s.absorb(last, rounds.compression);
    s.v2 ^= 0xff;
    for (int i = 0; i < rounds.finalization; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace testrun
