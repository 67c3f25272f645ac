#include "runner/platform/crash_signals.hpp"

#include <algorithm>

#include "runner/platform/ending_patience.hpp"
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
static_assert(patience::kEndedThread == std::chrono::seconds(5), "the note names the patience");

void copy_thread_name(EndingRecord& record) noexcept {
    FixedText name(record.thread_name);
    const std::string_view noted = noted_thread_name();
    name.add(!noted.empty() ? noted : (record.main_thread ? "main" : "<unnamed>"));
    // The room for the terminator: the name is cut one byte short of the buffer.
    const std::size_t length = std::min(name.text().size(), kEndingThreadNameSize - 1);
    record.thread_name[length] = '\0';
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

void write_ending_line(const EndingRecord& record) noexcept {
    char buffer[kEndingThreadNameSize + 128];
    FixedText line(buffer);
    add_ending_line(line, record);
    write_in_handler(kStderrFd, line.text());
}

// A forked child has no watcher and no run of its own: it says what became of it, once, and
// ends. "\nforked child {pid} of test {name} crashed: {cause}\n", with " on thread '{thread}'
// ({id})" before the line feed when the thread is not the one that forked (which is the child's
// main thread, whatever it was in the parent).
void write_forked_child_crash_line(std::uint32_t code, EndingKind kind) noexcept {
    EndingRecord record;
    describe_calling_thread(record, code, kind);
    char buffer[kEndingThreadNameSize * 2 + 128];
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

void describe_calling_thread(EndingRecord& record, std::optional<std::uint32_t> code,
                             EndingKind kind) noexcept {
    record.code = code.value_or(0);
    record.status_known = code.has_value();
    record.kind = kind;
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

std::string crash_cause(const EndingRecord& record) {
    char buffer[128];
    FixedText cause(buffer);
    add_crash_cause(cause, record);
    return std::string(cause.text());
}

std::string what_happened(const EndingRecord& record) {
    char buffer[128];
    FixedText what(buffer);
    add_what_happened(what, record);
    return std::string(what.text());
}

void add_what_happened(FixedText& text, const EndingRecord& record) noexcept {
    switch (record.kind) {
        case EndingKind::Signal:
        case EndingKind::Exception:
            text.add("crashed: ");
            add_crash_cause(text, record);
            return;
        case EndingKind::Exit:
        case EndingKind::QuickExit:
            text.add(record.kind == EndingKind::Exit ? "ended the process with exit"
                                                     : "ended the process with quick_exit");
            if (record.status_known) {
                text.add("(");
                add_status(text, record.code);
                text.add(")");
            }
            return;
        case EndingKind::Timeout:
            // Only where no watcher words it with the test and the limit.
            text.add("found a test past its time limit");
            return;
        case EndingKind::Interrupt:
            text.add("interrupted by ");
            add_crash_cause(text, record);
            return;
    }
}

void add_thread_and_what_happened(FixedText& text, const EndingRecord& record) noexcept {
    text.add("thread '");
    text.add(record.name());
    text.add("' (");
    text.add_decimal(record.thread_id);
    text.add(") ");
    add_what_happened(text, record);
}

void add_ending_line(FixedText& text, const EndingRecord& record) noexcept {
    if (record.kind == EndingKind::Interrupt) {
        text.add("\nthe run was ");
        add_what_happened(text, record);
        text.add("\n");
        return;
    }
    text.add("\n");
    add_thread_and_what_happened(text, record);
    text.add("\n");
}

}  // namespace testrun::platform

bool testrun::process_is_ending() noexcept {
    return platform::run_end().ending();
}

namespace testrun::platform {

bool claim_process_end() noexcept {
    return run_end().claim(current_native_thread_id()) != Claim::Lost;
}

void note_watcher_progress() noexcept {
    RunEnd& end = run_end();
    if (end.ending() && end.is_watcher(current_native_thread_id())) {
        end.note_progress();
    }
}

namespace {

// True when the watcher lets the ended thread go: it is waited for as long as each span of
// patience sees it make progress. Past that, the ended thread says what the watcher could not.
bool await_report() noexcept {
    RunEnd& end = run_end();
    std::uint64_t seen = end.progress();
    for (;;) {
        if (ending_handoff::await_release(static_cast<int>(patience::kEndedThread.count()))) {
            return true;
        }
        const std::uint64_t now = end.progress();
        if (now == seen) {
            break;
        }
        seen = now;
    }
    if (end.stage() == RunEndStage::Ending) {
        write_ending_line(end.record());
    } else {
        write_in_handler(kStderrFd, kUnfinishedNote);
    }
    return false;
}

// The one path of every ending that claimed the end of the process: what happened is recorded
// and the watcher woken to tell it; with no watcher to tell it (or where the watcher itself
// ended), the claimer writes its one line. True when the watcher was woken: the caller (or the
// interruption's waiter) then awaits its report.
bool hand_over(Claim claim, std::optional<std::uint32_t> code, EndingKind kind,
               std::uint64_t test_mark) noexcept {
    RunEnd& end = run_end();
    EndingRecord& record = end.record();
    describe_calling_thread(record, code, kind);
    record.test_mark = test_mark;
    if (claim == Claim::Alone || end.is_watcher(record.thread_id)) {
        write_ending_line(record);
        return false;
    }
    ending_handoff::wake(ending_handoff::Wake::Ending);
    return true;
}

void hand_over_and_wait(Claim claim, std::optional<std::uint32_t> code, EndingKind kind) noexcept {
    if (hand_over(claim, code, kind, t_test_mark)) {
        await_report();
    }
}

// A crash of a thread that lost the claim to an ending that is its own (a crash inside the
// handling of its own ending, or of the watcher while it reports an interruption, which no
// other thread waits to end) ends the process at once.
bool own_ending(std::uint64_t self) noexcept {
    const RunEnd& end = run_end();
    return end.claimant() == self ||
           (end.is_watcher(self) && end.claimant() == RunEnd::kInterruptClaimant);
}

}  // namespace

CrashResponse respond_to_crash(std::uint32_t code, EndingKind kind) noexcept {
    if (in_forked_child()) {
        write_forked_child_crash_line(code, kind);
        return CrashResponse::EndProcess;
    }
    const std::uint64_t self = current_native_thread_id();
    const Claim claim = run_end().claim(self);
    if (claim == Claim::Lost) {
        return own_ending(self) ? CrashResponse::EndProcess : CrashResponse::WaitForTheEnd;
    }
    hand_over_and_wait(claim, code, kind);
    return CrashResponse::EndProcess;
}

ExitResponse respond_to_exit(EndingKind kind, std::optional<int> status) noexcept {
    RunEnd& end = run_end();
    if (const std::optional<ExitResponse> stretch =
            respond_in_exit_stretch(kind, status, end.watched())) {
        return *stretch;
    }
    if (!end.watched()) {
        return end.run_failed() ? ExitResponse::EndWithFailure : ExitResponse::GoOn;
    }
    const std::uint64_t self = current_native_thread_id();
    const Claim claim = end.claim(self);
    if (claim == Claim::Lost) {
        return end.claimant() == self ? ExitResponse::EndWithFailure : ExitResponse::WaitForTheEnd;
    }
    std::optional<std::uint32_t> code;
    if (status) {
        code = static_cast<std::uint32_t>(*status);
    }
    hand_over_and_wait(claim, code, kind);
    return ExitResponse::EndWithFailure;
}

bool hand_over_timeout(std::uint64_t test_mark) noexcept {
    const Claim claim = run_end().claim(current_native_thread_id());
    if (claim == Claim::Lost) {
        return false;
    }
    if (hand_over(claim, 0, EndingKind::Timeout, test_mark)) {
        await_report();
    }
    return true;
}

bool hand_interrupt_to_watcher(std::uint32_t code) noexcept {
    RunEnd& end = run_end();
    if (!end.watches_process(current_process_id()) ||
        !end.claim_watched(RunEnd::kInterruptClaimant)) {
        return false;
    }
    EndingRecord& record = end.record();
    describe_calling_thread(record, code, EndingKind::Interrupt);
    record.test_mark = t_test_mark;
    ending_handoff::wake(ending_handoff::Wake::Ending);
    return true;
}

void end_after_interrupt_report(std::uint32_t code) noexcept {
    await_report();
    end_by_interrupt(code);
}

bool crash_goes_to_watcher() noexcept {
    const RunEnd& end = run_end();
    return end.watched() && !end.is_watcher(current_native_thread_id()) &&
           end.watches_process(current_process_id());
}

void note_run_failed() noexcept {
    run_end().note_failed_run();
}

std::optional<EndingRecord> EndingCatcher::wait_for_ending() {
    if (!active_) {
        return std::nullopt;
    }
    RunEnd& end = run_end();
    end.set_watcher(current_native_thread_id());
    for (;;) {
        if (ending_handoff::wait_woken() == ending_handoff::Wake::Ending) {
            return end.record();
        }
        // An ending claimed just before the stop wakes the watcher next, or ends the process
        // itself: it is waited for.
        if (!end.ending()) {
            return std::nullopt;
        }
    }
}

void EndingCatcher::note_announced() noexcept {
    run_end().announce();
}

void EndingCatcher::release_ended_thread() noexcept {
    run_end().close();
    ending_handoff::release();
}

void EndingCatcher::stop() noexcept {
    if (active_ && run_end().unwatch()) {
        ending_handoff::wake(ending_handoff::Wake::Stop);
    }
}

namespace ending_catcher {

bool start_watching() noexcept {
    RunEnd& end = run_end();
    if (!end.watch(current_process_id())) {
        return false;
    }
    if (!ending_handoff::open()) {
        end.unwatch();
        end.drop_catcher();
        return false;
    }
    return true;
}

void end_watching() noexcept {
    RunEnd& end = run_end();
    end.unwatch();
    // An ended thread may still be waiting on the hand-off: it stays open then, for the little
    // time the process has left.
    if (!end.ending()) {
        ending_handoff::close();
    }
    end.drop_catcher();
}

}  // namespace ending_catcher

}  // namespace testrun::platform
