#include "runner/platform/crash_signals.hpp"

#include <algorithm>
#include <atomic>

#include "runner/failure/stack_overflow.hpp"
#include "runner/platform/native_thread.hpp"
#include "testrun/fd_write.hpp"

namespace testrun::platform {

namespace {

// Plain and constant-initialised, so that a signal handler reads it without any set-up call.
thread_local std::uint64_t t_test_mark = 0;

constexpr std::string_view kUnfinishedNote =
    "note: the runner did not finish its crash report within 5 seconds\n";

// Thread ids are never 0, which leaves 0 to mean "nobody".
std::atomic<bool> g_catcher_lives{false};
std::atomic<std::uint64_t> g_first_crasher{0};
std::atomic<std::uint64_t> g_watcher_thread{0};
std::atomic<bool> g_watching{false};
std::atomic<bool> g_announced{false};
std::atomic<bool> g_record_ready{false};
CrashRecord g_record;  // written by the first crasher before g_record_ready

void copy_thread_name(CrashRecord& record) noexcept {
    FixedText name(record.thread_name);
    const std::string_view noted = noted_thread_name();
    name.add(!noted.empty() ? noted : (record.main_thread ? "main" : "<unnamed>"));
    // The room for the terminator: the name is cut one byte short of the buffer.
    const std::size_t length = std::min(name.text().size(), kCrashThreadNameSize - 1);
    record.thread_name[length] = '\0';
}

void record_crash(std::uint32_t code, bool exception, std::uint64_t thread_id) noexcept {
    g_record.code = code;
    g_record.exception = exception;
    g_record.thread_id = thread_id;
    g_record.test_mark = t_test_mark;
    g_record.main_thread = on_main_thread();
    copy_thread_name(g_record);
    g_record_ready.store(true, std::memory_order_release);
}

void write_thread_crash_line(const CrashRecord& record) noexcept {
    char buffer[kCrashThreadNameSize + 128];
    FixedText line(buffer);
    add_thread_crash_line(line, record);
    write_in_handler(kStderrFd, line.text());
}

}  // namespace

void set_current_test_mark(std::uint64_t mark) noexcept {
    t_test_mark = mark;
}

std::uint64_t current_test_mark() noexcept {
    return t_test_mark;
}

std::string crash_cause(const CrashRecord& record) {
    char buffer[128];
    FixedText cause(buffer);
    add_crash_cause(cause, record);
    return std::string(cause.text());
}

void add_thread_crash_line(FixedText& text, const CrashRecord& record) noexcept {
    text.add("\nthread '");
    text.add(record.name());
    text.add("' (");
    text.add_decimal(record.thread_id);
    text.add(") crashed: ");
    add_crash_cause(text, record);
    text.add("\n");
}

CrashResponse respond_to_crash(std::uint32_t code, bool exception) noexcept {
    const std::uint64_t self = current_native_thread_id();
    std::uint64_t first = 0;
    if (!g_first_crasher.compare_exchange_strong(first, self)) {
        // A crash inside the handling of this thread's own crash ends at once; any other thread
        // waits for the first crash to end the process.
        return first == self ? CrashResponse::EndProcess : CrashResponse::WaitForTheEnd;
    }
    record_crash(code, exception, self);
    if (!g_watching.load() || self == g_watcher_thread.load()) {
        write_thread_crash_line(g_record);
        return CrashResponse::EndProcess;
    }
    crash_handoff::wake(crash_handoff::Wake::Crash);
    if (!crash_handoff::await_release(kCrashWatcherPatienceMs)) {
        if (g_announced.load()) {
            write_in_handler(kStderrFd, kUnfinishedNote);
        } else {
            write_thread_crash_line(g_record);
        }
    }
    return CrashResponse::EndProcess;
}

std::optional<CrashRecord> CrashCatcher::wait_for_crash() {
    if (!active_) {
        return std::nullopt;
    }
    g_watcher_thread.store(current_native_thread_id());
    while (crash_handoff::wait_woken() == crash_handoff::Wake::Crash) {
        if (g_record_ready.load(std::memory_order_acquire)) {
            return g_record;
        }
    }
    return std::nullopt;
}

void CrashCatcher::note_announced() noexcept {
    g_announced.store(true);
}

void CrashCatcher::release_crashed_thread() noexcept {
    crash_handoff::release();
}

void CrashCatcher::stop() noexcept {
    if (active_ && g_watching.exchange(false)) {
        crash_handoff::wake(crash_handoff::Wake::Stop);
    }
}

namespace crash_catcher {

bool start_watching() noexcept {
    if (g_catcher_lives.exchange(true)) {
        return false;
    }
    if (!crash_handoff::open()) {
        g_catcher_lives.store(false);
        return false;
    }
    g_watching.store(true);
    return true;
}

void end_watching() noexcept {
    g_watching.store(false);
    // A crashed thread may still be waiting on the hand-off: it stays open then, for the little
    // time the process has left.
    if (g_first_crasher.load() == 0) {
        crash_handoff::close();
    }
    g_catcher_lives.store(false);
}

}  // namespace crash_catcher

}  // namespace testrun::platform
