#include "runner/checks/failure_reporting.hpp"

#include <atomic>

#include <fmt/format.h>

#include "testrun/fd_write.hpp"

namespace testrun {

namespace {

// Set once before main, read by every failure: atomics keep a failure raised by a thread that a
// static constructor started from reading them half written.
std::atomic<void (*)(const FailureInfo&)> g_report{nullptr};
std::atomic<void (*)(const Failure&) noexcept> g_flush_capture_then_report{nullptr};

}  // namespace

void install_failure_reporting(FailureReporting reporting) noexcept {
    g_report.store(reporting.report);
    g_flush_capture_then_report.store(reporting.flush_capture_then_report);
}

void run_failure_reporter(const FailureInfo& info) {
    if (const auto report = g_report.load()) {
        report(info);
        return;
    }
    write_stderr(fmt::format("\npanicked at {}:{}:{}:\n{}\n", info.location.file,
                             info.location.line, info.location.column, info.payload.shown_text()));
}

void flush_capture_then_report(const Failure& failure) noexcept {
    if (const auto flush = g_flush_capture_then_report.load()) {
        flush(failure);
    }
}

void write_stderr(std::string_view text) noexcept {
    (void)write_all_fd(kStderrFd, text);
}

}  // namespace testrun
