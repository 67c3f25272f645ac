#include "runner/failure_report/reporter.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/forked_child.hpp"
#include "runner/platform/thread_exit.hpp"
#include "runner/settings/env_variables.hpp"
#include "testrun/capture.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/thread.hpp"

namespace testrun {

namespace {

std::mutex g_report_lock;
std::atomic<bool> g_hint_pending{true};

std::mutex g_reporter_lock;
FailureReporter g_reporter;

// The report this thread last wrote into a capture, and where it landed there.
struct CapturedReport {
    const OutputCapture* capture = nullptr;
    std::size_t at = 0;
    std::string text;
};
thread_local CapturedReport t_last_captured_report;

void write_stdout(std::string_view text) noexcept {
    (void)flush_stdio(stdout);
    (void)write_all_fd(kStdoutFd, text);
}

// What becomes of this thread's captured output when a failure that cannot unwind ends the
// process.
enum class CaptureFate {
    // No run's watcher reports the crash: the output is copied out before the end, as before.
    CopiedOut,
    // The watcher shows it in the record of the thread's test, which is under way.
    ShownByWatcher,
    // The thread's test has ended (a thread_local destructor, a thread left behind) and its
    // output was reported then: the watcher blames no test, so only the failure's report goes
    // to standard error.
    ReportOnly,
};

CaptureFate capture_fate() {
    if (!platform::crash_goes_to_watcher()) {
        return CaptureFate::CopiedOut;
    }
    const FailureLogHandle log = current_failure_log();
    return log && !log->closed() ? CaptureFate::ShownByWatcher : CaptureFate::ReportOnly;
}

}  // namespace

BacktraceStyle read_backtrace_style(const EnvLookup& env) {
    const std::optional<std::string> value = env(kBacktraceVar);
    if (!value || *value == "0") {
        return BacktraceStyle::Off;
    }
    return *value == "full" ? BacktraceStyle::Full : BacktraceStyle::Short;
}

BacktraceStyle backtrace_style() {
    static const BacktraceStyle style = read_backtrace_style(env_text);
    return style;
}

void flush_capture_to_stdout() noexcept {
    const CaptureHandle capture = set_current_capture(nullptr);
    if (!capture) {
        return;
    }
    write_stdout(capture->contents());
}

namespace {

// Installed as FailureReporting::flush_capture_then_report: this thread's latest report, when
// the capture still holds it, goes to standard error after the rest of the capture. Where the
// process ends by a crash that a run's watcher reports, the capture stays: the report shows it
// in the test's own record, and nothing of it reaches standard output raw.
void flush_report_to_stderr(const Failure& failure) noexcept {
    const CaptureFate fate = capture_fate();
    if (fate == CaptureFate::ShownByWatcher) {
        return;
    }
    const CaptureHandle capture = set_current_capture(nullptr);
    if (!capture) {
        return;  // the report went to standard error when it was written
    }
    std::string output = capture->contents();
    const CapturedReport& last = t_last_captured_report;
    // Only when the capture still holds this thread's latest report where it was put, and that
    // report is this failure's; else everything goes out as it was captured.
    const bool report_found = last.capture == capture.get() && last.at <= output.size() &&
                              output.compare(last.at, last.text.size(), last.text) == 0 &&
                              last.text.find(failure.payload().shown_text()) != std::string::npos;
    if (fate == CaptureFate::ReportOnly) {
        write_stderr(report_found ? std::string_view(last.text) : failure.payload().shown_text());
        return;
    }
    if (!report_found) {
        write_stdout(output);
        return;
    }
    output.erase(last.at, last.text.size());
    write_stdout(output);
    write_stderr(last.text);
}

// Into the failing thread's capture, where it has one, else to standard error; the place it took
// in the capture.
std::optional<ReportPlace> write_report(std::string report) {
    // A forked child's capture is its own copy, which no one reads (runner/platform/forked_child).
    const CaptureHandle capture = platform::in_forked_child() ? CaptureHandle() : current_capture();
    if (!capture) {
        write_stderr(report);
        return std::nullopt;
    }
    const std::size_t at = capture->append(report);
    const ReportPlace place{at, report.size()};
    t_last_captured_report = CapturedReport{capture.get(), at, std::move(report)};
    return place;
}

}  // namespace

std::string compose_failure_head(std::string_view thread_name, std::uint64_t thread_id,
                                 Location where, std::string_view message) {
    return fmt::format("\nthread '{}' ({}) panicked at {}:{}:{}:\n{}\n", thread_name, thread_id,
                       where.file, where.line, where.column, message);
}

bool report_stands_at(std::string_view output, const FailureRecord& record) {
    if (!record.report || record.report->at > output.size() ||
        record.report->size > output.size() - record.report->at) {
        return false;
    }
    const std::string head = compose_failure_head(
        record.thread.name, record.thread.id,
        Location{record.file.c_str(), record.line, record.column}, record.message);
    return head.size() <= record.report->size &&
           output.compare(record.report->at, head.size(), head) == 0;
}

void default_failure_reporter(const FailureInfo& info) {
    // A failure that cannot unwind ends the process by an abort: its output is flushed first,
    // unless a run's watcher reports that crash with the output in the test's record, or the
    // output was reported when its test ended; the report itself then goes to standard error.
    if (!info.can_unwind) {
        switch (capture_fate()) {
            case CaptureFate::CopiedOut:
                flush_capture_to_stdout();
                break;
            case CaptureFate::ReportOnly:
                set_current_capture(nullptr);
                break;
            case CaptureFate::ShownByWatcher:
                break;
        }
    }
    // A failure while another is being handled on this thread always gets every frame.
    const BacktraceStyle style =
        failures_in_flight() >= 2 ? BacktraceStyle::Full : backtrace_style();

    std::string thread_name = thread_report_name();
    const std::uint64_t thread_id = current_thread_id();
    const std::lock_guard<std::mutex> hold(g_report_lock);
    std::string report =
        compose_failure_head(thread_name, thread_id, info.location, info.payload.shown_text());
    if (!info.no_backtrace) {
        const bool hint = style == BacktraceStyle::Off && g_hint_pending.exchange(false);
        report += backtrace_part(style, hint);
    }
    const std::optional<ReportPlace> place = write_report(std::move(report));
    if (info.facts != nullptr) {
        *info.facts = ReportFacts{std::move(thread_name), thread_id, place};
    }
}

void set_failure_reporter(FailureReporter reporter) {
    const std::lock_guard<std::mutex> hold(g_reporter_lock);
    g_reporter = std::move(reporter);
}

namespace {

// The reporter in force, called by `fail`.
void run_reporter_in_force(const FailureInfo& info) {
    FailureReporter reporter;
    {
        const std::lock_guard<std::mutex> hold(g_reporter_lock);
        reporter = g_reporter;
    }
    if (reporter) {
        reporter(info);
    } else {
        default_failure_reporter(info);
    }
}

}  // namespace

}  // namespace testrun

namespace {

// Ahead of the ordinary static constructors (the program's own come first in the link, and so
// would run first), so that a failure one of them raises gets the whole report. Being the first
// of the library's code to run, it also comes before any use of thread storage.
__attribute__((constructor(101))) void install_reporter_before_static_constructors() {
    testrun::platform::keep_thread_storage_for_its_destructors();
    // A check that fails in a forked child reports there: another thread that held these at the
    // fork would keep the child waiting for ever.
    testrun::platform::hold_across_forks(testrun::g_reporter_lock);
    testrun::platform::hold_across_forks(testrun::g_report_lock);
    testrun::install_failure_reporting(
        {&testrun::run_reporter_in_force, &testrun::flush_report_to_stderr});
}

}  // namespace

// Named by the library's link options (runner/CMakeLists.txt), so that every program linking the
// library takes this file, and with it the installation above, from the archive.
extern "C" const bool testrun_failure_reporter_installed = true;
