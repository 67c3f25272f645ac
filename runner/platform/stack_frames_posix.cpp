#include <backtrace.h>

#include "runner/platform/stack_frames.hpp"

namespace testrun::platform {

namespace {

backtrace_state* shared_state() {
    static backtrace_state* const state = backtrace_create_state(
        nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
    return state;
}

// The name of the function holding `pc` from the symbol table, for code built without debug
// information; null when no symbol covers it.
const char* symbol_name(std::uintptr_t pc) {
    const char* name = nullptr;
    // A frame's pc is a return address, which may lie just past its function's end.
    backtrace_syminfo(
        shared_state(), pc - 1,
        [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
            *static_cast<const char**>(data) = symbol;
        },
        [](void*, const char*, int) {}, &name);
    return name;
}

}  // namespace

// Not inlined, so that skipping this one frame skips exactly this function.
[[gnu::noinline]] std::vector<StackFrame> capture_stack_frames() {
    std::vector<StackFrame> frames;
    backtrace_full(
        shared_state(), /*skip=*/1,
        [](void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
            auto* out = static_cast<std::vector<StackFrame>*>(data);
            out->push_back(StackFrame{pc, function != nullptr ? function : "",
                                      file != nullptr ? file : "", line});
            return 0;
        },
        [](void*, const char*, int) {}, &frames);
    for (StackFrame& frame : frames) {
        if (frame.function.empty()) {
            const char* name = symbol_name(frame.pc);
            frame.function = name != nullptr ? name : "";
        }
    }
    return frames;
}

}  // namespace testrun::platform
