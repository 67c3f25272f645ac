#pragma once
// The shuffled run order: the same seed and the same names always give the same order.

#include <cstdint>
#include <string>
#include <vector>

namespace testrun {

// SipHash-1-3 (zero keys) over the count and every name, so that the order depends on the set
// of tests as well as on the seed.
std::uint64_t names_hash(const std::vector<std::string>& names);

// The positions of `names` in shuffled order: a Fisher-Yates exchange driven by a generator whose
// state starts as `seed` and whose every draw hashes the state with the names hash.
std::vector<std::size_t> shuffled_order(const std::vector<std::string>& names, std::uint64_t seed);

}  // namespace testrun
