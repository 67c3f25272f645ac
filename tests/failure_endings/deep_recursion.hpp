#pragma once
// A call that overflows the calling thread's stack, for the programs that show how a stack
// overflow ends the process.

#include <limits>

namespace failure_probe {

// Recurses until the stack runs out; the volatile buffer keeps each frame from being optimised
// away, and the depth check (never true in practice) keeps compilers from calling it endless.
[[gnu::noinline]] inline int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == std::numeric_limits<int>::max()) {
        return frame[0];
    }
    return recurse(depth + 1) + frame[0];
}

}  // namespace failure_probe
