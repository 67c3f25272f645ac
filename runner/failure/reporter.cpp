/*
 * Turns a failure into report text and delivers it to the failing thread's capture, or to standard
 * error when there is none. Failures enter through run_failure_reporter, which calls the installed
 * reporter or else the default one. Separate mutexes guard report output and the installed
 * reporter.
 */
#include "runner/failure/reporter.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "runner/capture/capture.hpp"
#include "runner/io/fd_write.hpp"
#include "runner/settings/environment.hpp"
#include "runner/thread/thread.hpp"

namespace testrun {

namespace {

std::mutex g_report_lock;
std::atomic<bool> g_hint_pending{true};

std::mutex g_reporter_lock;
FailureReporter g_reporter;

}  // namespace

// Defined with `fail`: how many failures this thread is handling right now.
int failures_in_flight() noexcept;

BacktraceStyle backtrace_style() {
    // Evaluated once, on first use, so later changes to the variable have no effect; "1" gives
    // Short, as does any set value other than "0" and "full".
    static const BacktraceStyle style = [] {
        const std::optional<std::string> value = env_text(kBacktraceVar);
        if (!value || *value == "0") {
            return BacktraceStyle::Off;
        }
        return *value == "full" ? BacktraceStyle::Full : BacktraceStyle::Short;
    }();
    return style;
}

void write_stderr(std::string_view text) noexcept {
    (void)write_all_fd(STDERR_FILENO, text);
}

void flush_capture_to_stdout() noexcept {
    // Detaching the capture first means that a report written afterwards on this thread finds none
    // and goes to standard error.
    const CaptureHandle capture = set_current_capture(nullptr);
    if (!capture) {
        return;
    }
    // Text buffered in stdio goes out first, ahead of the direct descriptor write.
    std::fflush(stdout);
    (void)write_all_fd(STDOUT_FILENO, capture->contents());
}

std::string compose_failure_head(const FailureInfo& info) {
    return fmt::format("\nthread '{}' ({}) panicked at {}:{}:{}:\n{}\n", thread_report_name(),
                       current_thread_id(), info.location.file, info.location.line,
                       info.location.column, info.payload.shown_text());
}

void default_failure_reporter(const FailureInfo& info) {
    if (!info.can_unwind) {
        flush_capture_to_stdout();
    }
    // A failure while another is being handled on this thread always gets every frame.
    const BacktraceStyle style =
        failures_in_flight() >= 2 ? BacktraceStyle::Full : backtrace_style();

    const std::lock_guard<std::mutex> hold(g_report_lock);
    std::string report = compose_failure_head(info);
    if (!info.no_backtrace) {
        // The exchange runs only when the style is Off, so a report with frames does not use up
        // the one-time hint.
        const bool hint = style == BacktraceStyle::Off && g_hint_pending.exchange(false);
        report += backtrace_part(style, hint);
    }
    if (const CaptureHandle capture = current_capture()) {
        capture->append(report);
    } else {
        write_stderr(report);
    }
}

void set_failure_reporter(FailureReporter reporter) {
    const std::lock_guard<std::mutex> hold(g_reporter_lock);
    g_reporter = std::move(reporter);
}

FailureReporter take_failure_reporter() {
    const std::lock_guard<std::mutex> hold(g_reporter_lock);
    return std::exchange(g_reporter, nullptr);
}

// The reporter in force, called by `fail`.
void run_failure_reporter(const FailureInfo& info) {
    FailureReporter reporter;
    {
        const std::lock_guard<std::mutex> hold(g_reporter_lock);
        // Copied so that the lock is free during the call: a reporter that itself calls
        // set_failure_reporter would otherwise deadlock.
        reporter = g_reporter;
    }
    if (reporter) {
        reporter(info);
    } else {
        default_failure_reporter(info);
    }
}

}  // namespace testrun
