#pragma once
// How a fuzzer reports a property that does not hold: a line on standard error naming it, then
// an abort, which libFuzzer records as a crash with its input.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzzer oracle violated: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) {
        violated(what);
    }
}

}  // namespace fuzz
