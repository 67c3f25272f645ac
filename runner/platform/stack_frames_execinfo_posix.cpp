// The frames of a build without libbacktrace: glibc's backtrace() finds them and dladdr() names
// those that a dynamic symbol table covers (the library links programs with -rdynamic, so that
// their own functions are among them). No frame has a source location.

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <utility>

#include "runner/platform/stack_frames.hpp"

namespace testrun::platform {

// Not inlined, so that skipping this one frame skips exactly this function.
[[gnu::noinline]] std::vector<StackFrame> capture_stack_frames() {
    std::array<void*, 256> addresses{};
    const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
    std::vector<StackFrame> frames;
    for (int i = 1; i < count; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]);
        StackFrame frame{pc, "", "", 0};
        Dl_info info{};
        // A frame's pc is a return address, which may lie just past its function's end.
        if (::dladdr(reinterpret_cast<void*>(pc - 1), &info) != 0 && info.dli_sname != nullptr) {
            frame.function = info.dli_sname;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace testrun::platform
