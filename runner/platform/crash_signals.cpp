#include "runner/platform/crash_signals.hpp"

#include <algorithm>
#include <atomic>

#include "runner/platform/exit_catch.hpp"
#include "runner/platform/forked_child.hpp"
#include "runner/platform/native_thread.hpp"
#include "runner/platform/stack_overflow.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/run_ending.hpp"

namespace testrun::platform {

namespace {

// Plain and constant-initialised, so that a signal handler reads it without any set-up call.
thread_local std::uint64_t t_test_mark = 0;

constexpr std::string_view kUnfinishedNote =
    "note: the runner did not finish its crash report within 5 seconds\n";

// Who claims the end of the process for an interruption: no thread, since the handler returns
// to whatever the thread it landed on was doing (a crash of that thread afterwards waits for the
// end as any other does). No thread has this id.
constexpr std::uint64_t kInterruptClaimant = ~std::uint64_t{0};

// Thread ids are never 0, which leaves 0 to mean "nobody".
std::atomic<bool> g_catcher_lives{false};
std::atomic<std::uint64_t> g_first_crasher{0};
std::atomic<std::uint64_t> g_watcher_thread{0};
std::atomic<bool> g_watching{false};
std::atomic<bool> g_announced{false};
std::atomic<bool> g_record_ready{false};
std::atomic<bool> g_run_failed{false};
std::atomic<std::uint64_t> g_watcher_progress{0};
CrashRecord g_record;  // written by the first crasher before g_record_ready

void copy_thread_name(CrashRecord& record) noexcept {
    FixedText name(record.thread_name);
    const std::string_view noted = noted_thread_name();
    name.add(!noted.empty() ? noted : (record.main_thread ? "main" : "<unnamed>"));
    // The room for the terminator: the name is cut one byte short of the buffer.
    const std::size_t length = std::min(name.text().size(), kCrashThreadNameSize - 1);
    record.thread_name[length] = '\0';
}

void record_crash(std::optional<std::uint32_t> code, Ending ending,
                  std::uint64_t test_mark) noexcept {
    describe_calling_thread(g_record, code, ending);
    g_record.test_mark = test_mark;
    g_record_ready.store(true, std::memory_order_release);
}

// The status as the program gave it to exit: an int, negative ones included.
void add_status(FixedText& text, std::uint32_t code) noexcept {
    const auto status = static_cast<std::int32_t>(code);
    if (status < 0) {
        text.add("-");
    }
    text.add_decimal(
        static_cast<std::uint64_t>(status < 0 ? -static_cast<std::int64_t>(status) : status));
}

void write_thread_crash_line(const CrashRecord& record) noexcept {
    char buffer[kCrashThreadNameSize + 128];
    FixedText line(buffer);
    add_thread_crash_line(line, record);
    write_in_handler(kStderrFd, line.text());
}

// A forked child has no watcher and no run of its own: it says what became of it, once, and
// ends. "\nforked child {pid} of test {name} crashed: {cause}\n", with " on thread '{thread}'
// ({id})" before the line feed when the thread is not the one that forked (which is the child's
// main thread, whatever it was in the parent).
void write_forked_child_crash_line(std::uint32_t code, Ending ending) noexcept {
    CrashRecord record;
    describe_calling_thread(record, code, ending);
    char buffer[kCrashThreadNameSize * 2 + 128];
    FixedText line(buffer);
    line.add("\n");
    add_forked_child(line, t_test_mark);
    line.add(" ");
    add_what_happened(line, record);
    if (!record.main_thread) {
        line.add(" on thread '");
        line.add(record.name());
        line.add("' (");
        line.add_decimal(record.thread_id);
        line.add(")");
    }
    line.add("\n");
    write_in_handler(kStderrFd, line.text());
}

}  // namespace

void describe_calling_thread(CrashRecord& record, std::optional<std::uint32_t> code,
                             Ending ending) noexcept {
    record.code = code.value_or(0);
    record.status_known = code.has_value();
    record.ending = ending;
    record.thread_id = current_native_thread_id();
    record.main_thread = on_main_thread();
    copy_thread_name(record);
}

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

std::string what_happened(const CrashRecord& record) {
    char buffer[128];
    FixedText what(buffer);
    add_what_happened(what, record);
    return std::string(what.text());
}

void add_what_happened(FixedText& text, const CrashRecord& record) noexcept {
    switch (record.ending) {
        case Ending::Signal:
        case Ending::Exception:
            text.add("crashed: ");
            add_crash_cause(text, record);
            return;
        case Ending::Exit:
        case Ending::QuickExit:
            text.add(record.ending == Ending::Exit ? "ended the process with exit"
                                                   : "ended the process with quick_exit");
            if (record.status_known) {
                text.add("(");
                add_status(text, record.code);
                text.add(")");
            }
            return;
        case Ending::TimeLimit:
            // Only where no watcher words it with the test and the limit.
            text.add("found a test past its time limit");
            return;
        case Ending::Interrupt:
            text.add("interrupted by ");
            add_crash_cause(text, record);
            return;
    }
}

void add_thread_and_what_happened(FixedText& text, const CrashRecord& record) noexcept {
    text.add("thread '");
    text.add(record.name());
    text.add("' (");
    text.add_decimal(record.thread_id);
    text.add(") ");
    add_what_happened(text, record);
}

void add_thread_crash_line(FixedText& text, const CrashRecord& record) noexcept {
    if (record.ending == Ending::Interrupt) {
        text.add("\nthe run was ");
        add_what_happened(text, record);
        text.add("\n");
        return;
    }
    text.add("\n");
    add_thread_and_what_happened(text, record);
    text.add("\n");
}

namespace {

bool claim_process_end_for(std::uint64_t claimant) noexcept {
    std::uint64_t first = 0;
    return g_first_crasher.compare_exchange_strong(first, claimant);
}

// The watcher's own crash while it reports an interruption ends the process at once: no other
// thread waits to end it.
bool crashed_reporting_an_interruption(std::uint64_t self) noexcept {
    return self == g_watcher_thread.load() && g_record_ready.load(std::memory_order_acquire) &&
           g_record.ending == Ending::Interrupt;
}

}  // namespace

}  // namespace testrun::platform

bool testrun::process_is_ending() noexcept {
    return platform::g_first_crasher.load() != 0;
}

namespace testrun::platform {

bool claim_process_end() noexcept {
    return claim_process_end_for(current_native_thread_id());
}

void note_watcher_progress() noexcept {
    if (g_record_ready.load(std::memory_order_relaxed) &&
        current_native_thread_id() == g_watcher_thread.load()) {
        g_watcher_progress.fetch_add(1, std::memory_order_relaxed);
    }
}

namespace {

// True when the watcher lets the thread go: it is waited for as long as each span of patience
// sees it make progress.
bool await_release_while_the_watcher_works() noexcept {
    std::uint64_t seen = g_watcher_progress.load(std::memory_order_relaxed);
    for (;;) {
        if (crash_handoff::await_release(kCrashWatcherPatienceMs)) {
            return true;
        }
        const std::uint64_t now = g_watcher_progress.load(std::memory_order_relaxed);
        if (now == seen) {
            return false;
        }
        seen = now;
    }
}

// The first ending of the process, recorded: wakes the watcher and waits for its report, or
// writes the one line itself when there is no watcher to do it or it stops making progress.
void hand_to_watcher(std::optional<std::uint32_t> code, Ending ending, std::uint64_t self,
                     std::uint64_t test_mark) noexcept {
    record_crash(code, ending, test_mark);
    if (!g_watching.load() || self == g_watcher_thread.load()) {
        write_thread_crash_line(g_record);
        return;
    }
    crash_handoff::wake(crash_handoff::Wake::Crash);
    if (!await_release_while_the_watcher_works()) {
        if (g_announced.load()) {
            write_in_handler(kStderrFd, kUnfinishedNote);
        } else {
            write_thread_crash_line(g_record);
        }
    }
}

}  // namespace

CrashResponse respond_to_crash(std::uint32_t code, Ending ending) noexcept {
    if (in_forked_child()) {
        write_forked_child_crash_line(code, ending);
        return CrashResponse::EndProcess;
    }
    const std::uint64_t self = current_native_thread_id();
    if (!claim_process_end()) {
        // A crash inside the handling of this thread's own ending ends at once; any other thread
        // waits for the first ending to end the process.
        const bool own_ending =
            g_first_crasher.load() == self || crashed_reporting_an_interruption(self);
        return own_ending ? CrashResponse::EndProcess : CrashResponse::WaitForTheEnd;
    }
    hand_to_watcher(code, ending, self, t_test_mark);
    return CrashResponse::EndProcess;
}

ExitResponse respond_to_exit(Ending ending, std::optional<int> status) noexcept {
    if (const std::optional<ExitResponse> stretch =
            respond_in_exit_stretch(ending, status, g_watching.load())) {
        return *stretch;
    }
    if (!g_watching.load()) {
        return g_run_failed.load() ? ExitResponse::EndWithFailure : ExitResponse::GoOn;
    }
    const std::uint64_t self = current_native_thread_id();
    if (!claim_process_end()) {
        return g_first_crasher.load() == self ? ExitResponse::EndWithFailure
                                              : ExitResponse::WaitForTheEnd;
    }
    std::optional<std::uint32_t> code;
    if (status) {
        code = static_cast<std::uint32_t>(*status);
    }
    hand_to_watcher(code, ending, self, t_test_mark);
    return ExitResponse::EndWithFailure;
}

bool hand_interrupt_to_watcher(std::uint32_t code) noexcept {
    if (!g_watching.load() || !crash_catcher::in_watched_process() ||
        !claim_process_end_for(kInterruptClaimant)) {
        return false;
    }
    record_crash(code, Ending::Interrupt, t_test_mark);
    crash_handoff::wake(crash_handoff::Wake::Crash);
    return true;
}

void end_after_interrupt_report(std::uint32_t code) noexcept {
    if (!await_release_while_the_watcher_works()) {
        if (g_announced.load()) {
            write_in_handler(kStderrFd, kUnfinishedNote);
        } else {
            write_thread_crash_line(g_record);
        }
    }
    end_by_interrupt(code);
}

bool crash_goes_to_watcher() noexcept {
    return g_watching.load() && current_native_thread_id() != g_watcher_thread.load() &&
           crash_catcher::in_watched_process();
}

bool hand_over_time_limit(std::uint64_t test_mark) noexcept {
    if (!claim_process_end()) {
        return false;
    }
    hand_to_watcher(0, Ending::TimeLimit, current_native_thread_id(), test_mark);
    return true;
}

void note_run_failed() noexcept {
    g_run_failed.store(true);
}

std::optional<CrashRecord> CrashCatcher::wait_for_crash() {
    if (!active_) {
        return std::nullopt;
    }
    g_watcher_thread.store(current_native_thread_id());
    for (;;) {
        const crash_handoff::Wake why = crash_handoff::wait_woken();
        if (g_record_ready.load(std::memory_order_acquire)) {
            return g_record;
        }
        // An ending claimed just before the stop either wakes the watcher next or ends the
        // process itself: it is waited for.
        if (why == crash_handoff::Wake::Stop && g_first_crasher.load() == 0) {
            return std::nullopt;
        }
    }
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
