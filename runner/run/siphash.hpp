#pragma once
// SipHash with a choice of rounds; the run order's shuffle uses SipHash-1-3 with zero keys.

#include <cstdint>
#include <string_view>

namespace testrun {

struct SipRounds {
    int compression;
    int finalization;
};

inline constexpr SipRounds kSipHash13{1, 3};
inline constexpr SipRounds kSipHash24{2, 4};

std::uint64_t siphash(SipRounds rounds, std::uint64_t key0, std::uint64_t key1,
                      std::string_view bytes);

}  // namespace testrun
