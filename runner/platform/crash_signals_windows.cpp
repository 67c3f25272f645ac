#include <windows.h>

#include <atomic>
#include <csignal>
#include <iterator>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/exit_catch.hpp"
#include "runner/platform/process_end.hpp"

namespace testrun::platform {

namespace {

struct ExceptionName {
    DWORD code;
    std::string_view name;
};

// The console's events that end a program by default, by their number.
constexpr std::string_view kConsoleEvents[] = {"Ctrl+C", "Ctrl+Break", "console closed"};

// What a program that the console's default handler ends exits with.
constexpr UINT kControlCExit = 0xC000013A;

// The status of a fast fail (STATUS_STACK_BUFFER_OVERRUN).
constexpr DWORD kFastFailCode = 0xC0000409;

constexpr ExceptionName kCrashExceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {kFastFailCode, "fast fail"},
};

using SignalHandler = void (*)(int);

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
std::atomic<bool> g_catcher_active{false};
SignalHandler g_previous_abort = SIG_DFL;

// The hand-off: two events wake the watcher (an ending, or the end of the run), one releases the
// ended thread.
HANDLE g_ending_event = nullptr;
HANDLE g_stop_event = nullptr;
HANDLE g_release_event = nullptr;

// Nulling the handle makes a second close do nothing, and lets close() follow an open() that got
// only some of its events.
void close_event(HANDLE& event) noexcept {
    if (event != nullptr) {
        CloseHandle(event);
        event = nullptr;
    }
}

// The response never changes inside the loop, so WaitForTheEnd holds the thread for good, while
// EndProcess returns at once.
void wait_for_the_end(CrashResponse response) noexcept {
    while (response == CrashResponse::WaitForTheEnd) {
        Sleep(INFINITE);
    }
}

// Only exceptions that no handler took reach this filter; the process then ends with the
// exception's code as its status, as the system would end it, without its error reporting or a
// debugger it might start.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    wait_for_the_end(respond_to_crash(code, EndingKind::Exception));
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort_signal(int signal_number) {
    wait_for_the_end(
        respond_to_crash(static_cast<std::uint32_t>(signal_number), EndingKind::Signal));
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Runs on a thread the system starts for the event, which may wait for the watcher as a crashed
// thread does. Events after the first, and the events of logging off and shutting down (which
// only services see), go on as the system would take them.
BOOL WINAPI on_console_event(DWORD event) {
    if (event >= std::size(kConsoleEvents)) {
        return FALSE;
    }
    if (hand_interrupt_to_watcher(event)) {
        end_after_interrupt_report(event);
    }
    end_by_interrupt(event);
}

}  // namespace

void add_crash_cause(FixedText& text, const EndingRecord& record) noexcept {
    if (record.kind == EndingKind::Interrupt) {
        if (record.code < std::size(kConsoleEvents)) {
            text.add(kConsoleEvents[record.code]);
            text.add(" ");
        }
        text.add("(console event ");
        text.add_decimal(record.code);
        text.add(")");
        return;
    }
    if (record.kind != EndingKind::Exception) {
        text.add(record.code == SIGABRT ? "SIGABRT (signal " : "(signal ");
        text.add_decimal(record.code);
        text.add(")");
        return;
    }
    for (const ExceptionName& known : kCrashExceptions) {
        if (known.code == record.code) {
            text.add(known.name);
            text.add(" ");
            break;
        }
    }
    text.add("(exception ");
    text.add_hex(record.code);
    text.add(")");
}

// The console's default handler ends the program with this status; the C runtime's exit, which
// would run the exit handlers (and the runner's among them), is not taken.
void end_by_interrupt(std::uint32_t) noexcept {
    TerminateProcess(GetCurrentProcess(), kControlCExit);
    __builtin_unreachable();
}

void fast_fail_after_crash_report() noexcept {
    if (crash_goes_to_watcher()) {
        wait_for_the_end(respond_to_crash(kFastFailCode, EndingKind::Exception));
    }
    fast_fail();
}

std::optional<std::uint64_t> crash_handlers_changed_by() noexcept {
    return std::nullopt;
}

void rearm_crash_handlers() noexcept {
    if (!g_catcher_active) {
        return;
    }
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
}

std::int64_t current_process_id() noexcept {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

// A process started with Ctrl+C ignored (SetConsoleCtrlHandler(NULL, TRUE), which its children
// inherit) gets no Ctrl+C event at all: it stays ignored.
EndingCatcher::EndingCatcher() {
    if (!ending_catcher::start_watching()) {
        return;
    }
    g_previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    g_previous_abort = std::signal(SIGABRT, on_abort_signal);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    arm_exit_catch();
    g_catcher_active = true;
    active_ = true;
}

EndingCatcher::~EndingCatcher() {
    if (!active_) {
        return;
    }
    stop();
    g_catcher_active = false;
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetUnhandledExceptionFilter(g_previous_filter);
    std::signal(SIGABRT, g_previous_abort);
    ending_catcher::end_watching();
}

namespace ending_handoff {

bool open() noexcept {
    g_ending_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_ending_event == nullptr || g_stop_event == nullptr || g_release_event == nullptr) {
        close();
        return false;
    }
    return true;
}

void close() noexcept {
    close_event(g_ending_event);
    close_event(g_stop_event);
    close_event(g_release_event);
}

void wake(Wake why) noexcept {
    SetEvent(why == Wake::Ending ? g_ending_event : g_stop_event);
}

Wake wait_woken() noexcept {
    const HANDLE events[] = {g_stop_event, g_ending_event};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    return woken == WAIT_OBJECT_0 + 1 ? Wake::Ending : Wake::Stop;
}

void release() noexcept {
    SetEvent(g_release_event);
}

bool await_release(int milliseconds) noexcept {
    // A timeout and a failed wait both give false. The argument must not be negative: -1 would
    // convert to INFINITE.
    return WaitForSingleObject(g_release_event, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

}  // namespace ending_handoff

}  // namespace testrun::platform
