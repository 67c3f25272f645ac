// The backtrace part of a failure report: the frames the platform finds
// (runner/platform/stack_frames.hpp), with readable names, in the short or the full form.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/failure_report/reporter.hpp"
#include "runner/platform/stack_frames.hpp"

namespace testrun {

namespace {

using platform::StackFrame;

std::string demangled(const std::string& name) {
    if (name.empty()) {
        return "<unknown>";
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : name;
}

std::vector<StackFrame> collect_frames() {
    std::vector<StackFrame> frames = platform::capture_stack_frames();
    for (StackFrame& frame : frames) {
        frame.function = demangled(frame.function);
    }
    return frames;
}

// Whether a frame's function is `qualified`: names from debug information carry the parameter
// list ("testrun::fail(...)"), those of some symbol readers (Windows) only the qualified name.
bool is_function(const std::string& name, std::string_view qualified) {
    return name.compare(0, qualified.size(), qualified) == 0 &&
           (name.size() == qualified.size() || name[qualified.size()] == '(');
}

// The functions a failure is raised through: `fail`, `add_failure` and the checks' own.
bool is_raising(const std::string& name) {
    static constexpr std::string_view kRaising[] = {
        "testrun::fail",
        "testrun::fail_then",
        "testrun::add_failure",
        "testrun::detail::fail_check",
        "testrun::detail::add_check",
        "testrun::detail::fail_message",
        "testrun::detail::add_message",
        "testrun::detail::fail_comparison",
        "testrun::detail::add_comparison",
        "testrun::detail::fail_throws",
        "testrun::detail::add_throws",
        "testrun::detail::fail_problem",
        "testrun::detail::add_problem",
        "testrun::detail::fail_expected",
    };
    for (const std::string_view raising : kRaising) {
        if (is_function(name, raising)) {
            return true;
        }
    }
    return false;
}

// The short form leaves out the reporter's own frames (everything up to the raising `fail` or
// `add_failure`) and what lies beyond the boundary that ran the failing code (or beyond `main`).
std::pair<std::size_t, std::size_t> short_range(const std::vector<StackFrame>& frames) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (is_raising(frames[i].function)) {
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

void append_frames(std::string& out, const std::vector<StackFrame>& frames, std::size_t begin,
                   std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const StackFrame& frame = frames[i];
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
            const std::vector<StackFrame> frames = collect_frames();
            const auto [begin, end] = short_range(frames);
            std::string out = "stack backtrace:\n";
            append_frames(out, frames, begin, end);
            out +=
                "note: Some details are omitted, run with `TESTRUN_BACKTRACE=full` for a verbose "
                "backtrace.\n";
            return out;
        }
        case BacktraceStyle::Full: {
            const std::vector<StackFrame> frames = collect_frames();
            std::string out = "stack backtrace:\n";
            append_frames(out, frames, 0, frames.size());
            return out;
        }
    }
    return {};
}

}  // namespace testrun
