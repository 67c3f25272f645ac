#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/exit_catch.hpp"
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

struct sigaction g_previous[std::size(kCrashSignals)];

// The hand-off: the crashed thread writes to `wake`, the watcher to `release`.
int g_wake[2] = {-1, -1};
int g_release[2] = {-1, -1};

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
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

void on_crash_signal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if ((signal_number == SIGSEGV || signal_number == SIGBUS) && !was_sent(info)) {
        report_if_stack_overflow(info->si_addr);
    }
    const CrashResponse response =
        respond_to_crash(static_cast<std::uint32_t>(signal_number), Ending::Signal);
    while (response == CrashResponse::WaitForTheEnd) {
        pause();
    }
    end_by(signal_number);
    errno = saved_errno;
}

void install_handlers() noexcept {
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    // On the thread's alternate stack where it has one: a stack overflow leaves no room on the
    // thread's own. SIGPIPE stays blocked while the handler writes to a standard error that may
    // be a broken pipe, so that the process still ends by the crash's signal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        sigaction(kCrashSignals[i].number, &action, &g_previous[i]);
    }
}

void restore_handlers() noexcept {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        sigaction(kCrashSignals[i].number, &g_previous[i], nullptr);
    }
}

}  // namespace

void add_crash_cause(FixedText& text, const CrashRecord& record) noexcept {
    for (const SignalName& known : kCrashSignals) {
        if (static_cast<std::uint32_t>(known.number) == record.code) {
            text.add(known.name);
            text.add(" ");
            break;
        }
    }
    text.add("(signal ");
    text.add_decimal(record.code);
    text.add(")");
}

CrashCatcher::CrashCatcher() {
    if (!crash_catcher::start_watching()) {
        return;
    }
    install_handlers();
    arm_exit_catch();
    active_ = true;
}

CrashCatcher::~CrashCatcher() {
    if (!active_) {
        return;
    }
    stop();
    restore_handlers();
    crash_catcher::end_watching();
}

namespace crash_handoff {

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

}  // namespace crash_handoff

}  // namespace testrun::platform
