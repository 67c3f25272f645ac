#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <span>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/exit_catch.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/platform/sent_signal.hpp"
#include "runner/platform/stack_guard.hpp"

namespace testrun::platform {

namespace {

struct SignalName {
    int number;
    std::string_view name;
};

constexpr SignalName kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
};

constexpr SignalName kInterruptSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

struct sigaction g_previous[std::size(kCrashSignals)];
struct sigaction g_previous_interrupt[std::size(kInterruptSignals)];

// The hand-off: the ended thread writes to `wake`, the watcher to `release`.
int g_wake[2] = {-1, -1};
int g_release[2] = {-1, -1};

// The program's sigaction and signal (below) stand in front of the C library's and note a change
// of a crash signal's action; the runner sets its own handlers through the C library's directly.
using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);
std::atomic<SigactionFunction> g_library_sigaction{nullptr};
std::atomic<bool> g_crash_actions_changed{false};
std::atomic<std::uint64_t> g_crash_actions_changed_by{0};

extern "C" int __sigaction(int, const struct sigaction*, struct sigaction*);

// The definition after the program's own: the C library's, or a sanitizer's in front of it.
// Found once, early (below), so that a call in a signal handler or a forked child never looks.
SigactionFunction library_sigaction() noexcept {
    SigactionFunction found = g_library_sigaction.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = reinterpret_cast<SigactionFunction>(dlsym(RTLD_NEXT, "sigaction"));
        if (found == nullptr) {
            found = &__sigaction;  // linked statically: the C library's own name for it
        }
        g_library_sigaction.store(found, std::memory_order_relaxed);
    }
    return found;
}

int set_action(int signal_number, const struct sigaction* action,
               struct sigaction* previous) noexcept {
    return library_sigaction()(signal_number, action, previous);
}

bool is_crash_signal(int signal_number) noexcept {
    for (const SignalName& known : kCrashSignals) {
        if (known.number == signal_number) {
            return true;
        }
    }
    return false;
}

bool make_pipe(int (&ends)[2]) noexcept {
    // Close-on-exec: a pipe end inherited by a child process would outlive the run.
    return pipe2(ends, O_CLOEXEC) == 0;
}

void close_pipe(int (&ends)[2]) noexcept {
    for (int& end : ends) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

void write_byte(int fd, char byte) noexcept {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

std::int64_t monotonic_ms() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sets the default action back and sends the signal again. It is blocked while its handler
// runs, so it ends the process as soon as the handler returns (a faulting instruction would
// only fault again).
void end_by(int signal_number) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    set_action(signal_number, &default_action, nullptr);
    raise(signal_number);
}

void on_crash_signal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if ((signal_number == SIGSEGV || signal_number == SIGBUS) && !was_sent(info)) {
        report_if_stack_overflow(info->si_addr);
    }
    const CrashResponse response =
        respond_to_crash(static_cast<std::uint32_t>(signal_number), EndingKind::Signal);
    while (response == CrashResponse::WaitForTheEnd) {
        pause();
    }
    end_by(signal_number);
    errno = saved_errno;
}

// Returns at once: the thread it landed on may hold what the watcher needs (the report's lock).
void on_interrupt_signal(int signal_number) {
    const int saved_errno = errno;
    if (!hand_interrupt_to_watcher(static_cast<std::uint32_t>(signal_number))) {
        end_by_interrupt(static_cast<std::uint32_t>(signal_number));
    }
    errno = saved_errno;
}

struct sigaction crash_action() noexcept {
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    // On the thread's alternate stack where it has one: a stack overflow leaves no room on the
    // thread's own. SIGPIPE stays blocked while the handler writes to a standard error that may
    // be a broken pipe, so that the process still ends by the crash's signal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    return action;
}

void install_handlers() noexcept {
    const struct sigaction action = crash_action();
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        set_action(kCrashSignals[i].number, &action, &g_previous[i]);
    }
    g_crash_actions_changed.store(false);
}

void restore_handlers() noexcept {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        set_action(kCrashSignals[i].number, &g_previous[i], nullptr);
    }
}

bool is_interrupt_handler(const struct sigaction& action) noexcept {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == on_interrupt_signal;
}

// Only over the default action: a signal ignored when the run starts (nohup, a background job)
// stays ignored, and one the program handles itself stays its own.
void install_interrupt_handlers() noexcept {
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    // A test's system call that the signal interrupts goes on: the handler only hands it over.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        struct sigaction& previous = g_previous_interrupt[i];
        if (set_action(kInterruptSignals[i].number, nullptr, &previous) == 0 &&
            (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
            set_action(kInterruptSignals[i].number, &action, nullptr);
        }
    }
}

// Where a handler was put in front of the runner's since (one that hands the signal on to the
// runner's when it is done, as the race check's does), that one stays; the runner's then acts as
// the default action would.
void restore_interrupt_handlers() noexcept {
    for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        struct sigaction current {};
        if (set_action(kInterruptSignals[i].number, nullptr, &current) == 0 &&
            is_interrupt_handler(current)) {
            set_action(kInterruptSignals[i].number, &g_previous_interrupt[i], nullptr);
        }
    }
}

void unblock_crash_signals() noexcept {
    sigset_t crash_signals;
    sigemptyset(&crash_signals);
    for (const SignalName& known : kCrashSignals) {
        sigaddset(&crash_signals, known.number);
    }
    pthread_sigmask(SIG_UNBLOCK, &crash_signals, nullptr);
}

void add_signal_name(FixedText& text, std::uint32_t code) noexcept {
    const auto add_if_known = [&](std::span<const SignalName> table) {
        for (const SignalName& known : table) {
            if (static_cast<std::uint32_t>(known.number) == code) {
                text.add(known.name);
                text.add(" ");
                return true;
            }
        }
        return false;
    };
    if (!add_if_known(kCrashSignals)) {
        add_if_known(kInterruptSignals);
    }
}

using SignalFunction = sighandler_t (*)(int, sighandler_t);
std::atomic<SignalFunction> g_library_signal{nullptr};

// As the C library's signal does it (the handler stays, the signal is blocked while it runs,
// interrupted calls restart): for a program linked statically, where the next one is not found.
sighandler_t bsd_signal_by_action(int signal_number, sighandler_t handler) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (sigaddset(&action.sa_mask, signal_number) != 0) {
        return SIG_ERR;
    }
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (set_action(signal_number, &action, &previous) != 0) {
        return SIG_ERR;
    }
    return previous.sa_handler;
}

SignalFunction library_signal() noexcept {
    SignalFunction found = g_library_signal.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = reinterpret_cast<SignalFunction>(dlsym(RTLD_NEXT, "signal"));
        if (found == nullptr) {
            found = &bsd_signal_by_action;
        }
        g_library_signal.store(found, std::memory_order_relaxed);
    }
    return found;
}

// Found while the program starts, before any thread of its own runs (as the C runtime calls the
// functions of .init_array).
void find_library_signal_functions(int, char**, char**) {
    library_sigaction();
    library_signal();
}

[[gnu::used, gnu::section(".init_array")]] void (*const g_find_library_signal_functions)(
    int, char**, char**) = find_library_signal_functions;

// A crash signal's action set while a run watches this process.
void note_crash_action_set(int signal_number) noexcept {
    if (is_crash_signal(signal_number) && run_end().watches_process(getpid())) {
        g_crash_actions_changed_by.store(current_test_mark());
        g_crash_actions_changed.store(true);
    }
}

}  // namespace

void add_crash_cause(FixedText& text, const EndingRecord& record) noexcept {
    add_signal_name(text, record.code);
    text.add("(signal ");
    text.add_decimal(record.code);
    text.add(")");
}

void end_by_interrupt(std::uint32_t code) noexcept {
    const auto signal_number = static_cast<int>(code);
    end_by(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    // Not reached: the default action has ended the process.
    _exit(128 + signal_number);
}

void fast_fail_after_crash_report() noexcept {
    fast_fail();
}

std::optional<std::uint64_t> crash_handlers_changed_by() noexcept {
    if (!g_crash_actions_changed.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    return g_crash_actions_changed_by.load();
}

void rearm_crash_handlers() noexcept {
    if (!run_end().watches_process(getpid())) {
        return;
    }
    g_crash_actions_changed.store(false);
    const struct sigaction action = crash_action();
    for (const SignalName& known : kCrashSignals) {
        set_action(known.number, &action, nullptr);
    }
    unblock_crash_signals();
}

std::int64_t current_process_id() noexcept {
    return getpid();
}

EndingCatcher::EndingCatcher() {
    if (!ending_catcher::start_watching()) {
        return;
    }
    install_handlers();
    install_interrupt_handlers();
    arm_exit_catch();
    active_ = true;
}

EndingCatcher::~EndingCatcher() {
    if (!active_) {
        return;
    }
    stop();
    restore_interrupt_handlers();
    restore_handlers();
    ending_catcher::end_watching();
}

namespace ending_handoff {

bool open() noexcept {
    if (!make_pipe(g_wake)) {
        return false;
    }
    if (!make_pipe(g_release)) {
        close_pipe(g_wake);
        return false;
    }
    return true;
}

void close() noexcept {
    close_pipe(g_wake);
    close_pipe(g_release);
}

void wake(Wake why) noexcept {
    write_byte(g_wake[1], static_cast<char>(why));
}

Wake wait_woken() noexcept {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(g_wake[0], &byte, 1);
        if (n == 1) {
            return static_cast<Wake>(byte);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return Wake::Stop;
    }
}

void release() noexcept {
    write_byte(g_release[1], 'r');
}

bool await_release(int milliseconds) noexcept {
    const std::int64_t deadline = monotonic_ms() + milliseconds;
    pollfd released{g_release[0], POLLIN, 0};
    for (;;) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            return false;
        }
        const int ready = poll(&released, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace ending_handoff

}  // namespace testrun::platform

// In front of the C library's, for the whole program: a crash signal's action set while a run
// watches is noted with the mark of the thread that set it, so that the crash handlers can be put
// back once its test has ended. Weak, so that a program of its own keeps its own.
extern "C" {

[[gnu::weak]] int sigaction(int signal_number, const struct sigaction* action,
                            struct sigaction* previous) noexcept {
    const int result = testrun::platform::set_action(signal_number, action, previous);
    if (action != nullptr && result == 0) {
        testrun::platform::note_crash_action_set(signal_number);
    }
    return result;
}

[[gnu::weak]] sighandler_t signal(int signal_number, sighandler_t handler) noexcept {
    const sighandler_t previous = testrun::platform::library_signal()(signal_number, handler);
    if (previous != SIG_ERR) {
        testrun::platform::note_crash_action_set(signal_number);
    }
    return previous;
}
}
