#include <windows.h>

#include <dbghelp.h>

#include <array>
#include <mutex>

#include "runner/platform/stack_frames.hpp"

namespace testrun::platform {

namespace {

constexpr std::size_t kMostFrames = 128;
constexpr std::size_t kLongestName = 1024;

// The debug help library serves one caller at a time and reads the program's symbols once.
std::mutex g_symbols_lock;

bool symbols_loaded() {
    static const bool loaded = [] {
        SymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != 0;
    }();
    return loaded;
}

void describe(StackFrame& frame) {
    const HANDLE process = GetCurrentProcess();
    // A frame's pc is a return address, which may lie just past its function's end.
    const DWORD64 address = frame.pc - 1;
    alignas(SYMBOL_INFO) std::array<char, sizeof(SYMBOL_INFO) + kLongestName> room{};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(room.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = kLongestName;
    DWORD64 symbol_offset = 0;
    if (SymFromAddr(process, address, &symbol_offset, symbol)) {
        frame.function.assign(symbol->Name, symbol->NameLen);
    }
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD line_offset = 0;
    if (SymGetLineFromAddr64(process, address, &line_offset, &line) && line.FileName != nullptr) {
        frame.file = line.FileName;
        frame.line = static_cast<int>(line.LineNumber);
    }
}

}  // namespace

// Not inlined, so that skipping this one frame skips exactly this function.
[[gnu::noinline]] std::vector<StackFrame> capture_stack_frames() {
    std::array<void*, kMostFrames> pcs{};
    const USHORT count = RtlCaptureStackBackTrace(
        /*FramesToSkip=*/1, static_cast<DWORD>(pcs.size()), pcs.data(), nullptr);
    std::vector<StackFrame> frames(count);
    const std::lock_guard<std::mutex> hold(g_symbols_lock);
    const bool loaded = symbols_loaded();
    for (USHORT i = 0; i < count; ++i) {
        frames[i].pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
        if (loaded) {
            describe(frames[i]);
        }
    }
    return frames;
}

}  // namespace testrun::platform
