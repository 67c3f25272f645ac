// The hash behind the shuffled order, and the order itself.

#include <algorithm>
#include <string>
#include <vector>

#include "runner/run/shuffle.hpp"
#include "runner/run/siphash.hpp"
#include "testrun/testrun.hpp"

namespace {

// Returns n bytes counting up from 0, so 15 gives 00 to 0e. Appending one character at a time
// keeps the leading zero byte, which a C string would treat as its end.
std::string bytes_0_to(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// The two key words are the key's bytes read in little-endian order: 00 to 07 give
// 0x0706050403020100.
TR_TEST(run_order_siphash_24_matches_the_published_vector) {
    // The example of the SipHash paper: key 00..0f, message 00..0e.
    TR_CHECK_EQ(testrun::siphash(testrun::kSipHash24, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL,
                                 bytes_0_to(15)),
                0xa129ca6149be45e5ULL);
    // An empty message still has a hash of its own, which depends on the key.
    TR_CHECK_EQ(
        testrun::siphash(testrun::kSipHash24, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""),
        0x726fdb47dd0e0e31ULL);
}

TR_TEST(run_order_siphash_13_with_zero_keys_matches_reference_values) {
    // Reference values from an independent SipHash-1-3 implementation with both keys zero.
    struct Case {
        std::string input;
        std::uint64_t expected;
    };
    // Two 8-byte little-endian integers, 7 and 0x3039 = 12345. The explicit lengths are needed
    // because the literals contain zero bytes.
    const std::string pair =
        std::string("\x07\0\0\0\0\0\0\0", 8) + std::string("\x39\x30\0\0\0\0\0\0", 8);
    // SipHash reads blocks of 8 bytes, so the inputs cover less than a block, whole blocks (8, 16,
    // 64) and a block with a rest (15).
    const Case cases[] = {
        {"a", 0x407448d2b89b1813ULL},
        {"abcdefgh", 0x3f7b849c0b8e35eaULL},
        {"abc", 13851880170939887858ULL},
        {bytes_0_to(15), 0xf30eb725bb91c9eaULL},
        {bytes_0_to(16), 9904005486622393783ULL},
        {bytes_0_to(64), 0x75e05fd5bbc870c6ULL},
        {pair, 0xaaf0c6217ce89ae0ULL},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(testrun::siphash(testrun::kSipHash13, 0, 0, c.input), c.expected,
                    "input of {} bytes", c.input.size());
    }
}

TR_TEST(run_order_is_a_permutation_fixed_by_seed_and_names) {
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) {
        names.push_back("test_" + std::to_string(i));
    }
    const std::vector<std::size_t> first = testrun::shuffled_order(names, 42);
    TR_CHECK_EQ(first, testrun::shuffled_order(names, 42), "same seed, same names, same order");
    TR_CHECK_NE(first, testrun::shuffled_order(names, 43), "another seed gives another order");
    // Sorted, a permutation of the indices has i at place i; a repeated index would break that.
    std::vector<std::size_t> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        TR_CHECK_EQ(sorted[i], i);
    }
    // One changed name out of fifty, under the same seed, is enough to change the order.
    names.back() = "renamed";
    TR_CHECK_NE(first, testrun::shuffled_order(names, 42), "the names take part in the order");
}

TR_TEST(run_order_of_an_empty_or_single_queue) {
    TR_CHECK(testrun::shuffled_order({}, 7).empty());
    // The order holds indices into the names, so a single name gives the one index 0.
    TR_CHECK_EQ(testrun::shuffled_order({"only"}, 7), std::vector<std::size_t>{0});
}

}  // namespace
