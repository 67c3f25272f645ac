#pragma once
// The frames of the calling thread's stack, with what the program's debug information or symbol
// table says about each: GCC's libbacktrace on POSIX systems, the system's debug help library on
// Windows.

#include <cstdint>
#include <string>
#include <vector>

namespace testrun::platform {

struct StackFrame {
    std::uintptr_t pc = 0;
    std::string function;  // as the program records it (mangled or not); empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
};

// Innermost first, beginning with the caller of this function.
std::vector<StackFrame> capture_stack_frames();

}  // namespace testrun::platform
