// Backtrace frames through GCC's libbacktrace, which reads the program's own debug information,
// and its symbol table for code that has none.

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/failure/reporter.hpp"

namespace testrun {

namespace {

struct Frame {
    std::uintptr_t pc = 0;
    std::string function;
    std::string file;
    int line = 0;
};

backtrace_state* shared_state() {
    static backtrace_state* const state = backtrace_create_state(
        nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
    return state;
}

std::string demangled(const char* name) {
    if (name == nullptr) {
        return "<unknown>";
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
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

std::vector<Frame> collect_frames() {
    std::vector<Frame> frames;
    backtrace_full(
        shared_state(), /*skip=*/1,
        [](void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
            auto* out = static_cast<std::vector<Frame>*>(data);
            out->push_back(Frame{pc, function != nullptr ? demangled(function) : std::string(),
                                 file != nullptr ? file : "", line});
            return 0;
        },
        [](void*, const char*, int) {}, &frames);
    for (Frame& frame : frames) {
        if (frame.function.empty()) {
            frame.function = demangled(symbol_name(frame.pc));
        }
    }
    return frames;
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The short form leaves out the reporter's own frames (everything up to the raising `fail`)
// and what lies beyond the boundary that ran the failing code (or beyond `main`).
std::pair<std::size_t, std::size_t> short_range(const std::vector<Frame>& frames) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (starts_with(frames[i].function, "testrun::fail(") ||
            starts_with(frames[i].function, "testrun::fail_then(")) {
            begin = i + 1;
        }
    }
    std::size_t end = frames.size();
    for (std::size_t i = begin; i < frames.size(); ++i) {
        if (frames[i].function.find("testrun::detail::short_backtrace_boundary") !=
            std::string::npos) {
            end = i;
            break;
        }
        if (frames[i].function == "main") {
            end = i + 1;
            break;
        }
    }
    return {begin, end};
}

void append_frames(std::string& out, const std::vector<Frame>& frames, std::size_t begin,
                   std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const Frame& frame = frames[i];
        out += fmt::format("{:>4}: {}\n", i - begin, frame.function);
        if (!frame.file.empty()) {
            out += fmt::format("             at {}:{}\n", frame.file, frame.line);
        }
    }
}

}  // namespace

std::string backtrace_part(BacktraceStyle style, bool with_hint) {
    switch (style) {
        case BacktraceStyle::Off:
            return with_hint ? "note: run with `TESTRUN_BACKTRACE=1` environment variable to "
                               "display a backtrace\n"
                             : "";
        case BacktraceStyle::Short: {
            const std::vector<Frame> frames = collect_frames();
            const auto [begin, end] = short_range(frames);
            std::string out = "stack backtrace:\n";
            append_frames(out, frames, begin, end);
            out +=
                "note: Some details are omitted, run with `TESTRUN_BACKTRACE=full` for a verbose "
                "backtrace.\n";
            return out;
        }
        case BacktraceStyle::Full: {
            const std::vector<Frame> frames = collect_frames();
            std::string out = "stack backtrace:\n";
            append_frames(out, frames, 0, frames.size());
            return out;
        }
    }
    return {};
}

}  // namespace testrun
