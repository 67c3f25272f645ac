#include "race/run_registry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "race/guardian.hpp"
#include "race/tree_removal.hpp"
#include "testrun/run_ending.hpp"

namespace race {

namespace {

using namespace std::chrono_literals;

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto kKilledProcessWait = run_registry::kProcessEndBound;
constexpr auto kSweepPassInterval = 1ms;
constexpr auto kRemovalRetryWait = 10ms;
constexpr int kRemovalAttempts = 50;

// Shared with the signal handler, so lock-free: the write end of the pipe to the clean-up
// thread, how many homes and groups are registered or about to be (a hold counts), and whether
// a signal has come.
std::atomic<int> g_signal_pipe{-1};
std::atomic<int> g_live{0};
std::atomic<bool> g_interrupted{false};

// What each signal did before the check's handler: the default action, or the handler of the test
// runner the check runs under (which closes its reports and then ends the process by the signal).
// Written before the check's handler is installed, read only after.
struct sigaction g_action_before[std::size(kCleanedUpSignals)];

const struct sigaction& action_before(int signal_number) {
    std::size_t at = 0;
    while (at + 1 < std::size(kCleanedUpSignals) && kCleanedUpSignals[at] != signal_number) {
        ++at;
    }
    return g_action_before[at];
}

bool is_handler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 ||
           (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

void raise_unblocked(int signal_number) {
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
}

// Once the check has cleaned up: the signal goes on to what handled it before the check, on this
// thread and at once (the handler returns here, and whoever it woke ends the process), or ends
// the process by its default action.
void pass_on(int signal_number) {
    const struct sigaction& before = action_before(signal_number);
    if (is_handler(before)) {
        ::sigaction(signal_number, &before, nullptr);
        raise_unblocked(signal_number);
        return;
    }
    ::signal(signal_number, SIG_DFL);
    raise_unblocked(signal_number);
    ::_exit(128 + signal_number);  // not reached: the default action ends the process
}

// With nothing to clean up the signal goes on here and now, so that a signal that comes as the
// program finishes still ends it by that signal. Nothing is registered from then on: a hold
// waits for the end of the process.
extern "C" void on_cleaned_up_signal(int signal_number) {
    if (g_live.load() == 0 && !g_interrupted.exchange(true)) {
        const int saved_errno = errno;
        pass_on(signal_number);
        errno = saved_errno;
        return;
    }
    const int saved_errno = errno;
    g_interrupted.store(true);
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_signal_pipe.load(), &byte, 1);
    errno = saved_errno;
}

struct Registry {
    std::mutex mutex;
    std::vector<pid_t> groups;
    std::vector<std::filesystem::path> homes;
    Guardian guardian = Guardian::start();
};

bool ended_or_gone(pid_t leader) {
    siginfo_t info{};
    // WNOWAIT leaves the process to the thread that owns its handle.
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;  // ECHILD: already reaped
    }
    return info.si_pid != 0;
}

void kill_groups_and_wait(const std::vector<pid_t>& groups) {
    for (const pid_t group : groups) {
        ::kill(-group, SIGKILL);
        ::kill(group, SIGKILL);  // in case the leader left its group
    }
    const auto deadline = std::chrono::steady_clock::now() + kKilledProcessWait;
    for (const pid_t group : groups) {
        while (!ended_or_gone(group) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }
}

// Whether the check itself answers for `pid`: the leader of a group a handle owns (the handle
// kills and reaps it), or the guardian.
bool owned_by_check(const Registry& registry, pid_t pid) {
    return pid == registry.guardian.pid() ||
           std::find(registry.groups.begin(), registry.groups.end(), pid) != registry.groups.end();
}

// Whether the sweep should end a process. A process between two programs cannot be told about
// yet: AskAgain leaves it to the next pass.
enum class Answer { No, Yes, AskAgain };
using Wanted = std::function<Answer(pid_t)>;

// One look at the processes below the check, with the registry's lock held: kills every live one
// that `wanted` picks and reaps every child of the check that has ended and that nothing of the
// check owns. `killed` keeps what the sweep killed: a process that is dying may already have let
// go of what made it wanted. True when no process that was picked, or that could not be told
// about yet, is left alive.
bool sweep_once(const Registry& registry, const Wanted& wanted, std::vector<pid_t>& killed) {
    const pid_t self = ::getpid();
    const auto still_wanted = [&](pid_t pid) {
        return descendants::is_below_this_process(pid) && wanted(pid) == Answer::Yes;
    };
    bool settled = true;
    for (const descendants::Process& process : descendants::below_this_process()) {
        if (owned_by_check(registry, process.pid)) {
            continue;
        }
        if (process.zombie) {
            // One further down is reaped by its parent, or comes to the check when that ends.
            if (process.parent == self) {
                descendants::reap_ended_child(process.pid);
            }
            continue;
        }
        const Answer answer = wanted(process.pid);
        if (answer == Answer::Yes) {
            if (descendants::kill_if(process.pid, still_wanted)) {
                killed.push_back(process.pid);
            }
            settled = false;
        } else if (answer == Answer::AskAgain) {
            settled = false;
        } else if (std::find(killed.begin(), killed.end(), process.pid) != killed.end()) {
            settled = false;
        }
    }
    return settled;
}

using Pass = std::function<bool(std::vector<pid_t>& killed)>;

// Sweeps until nothing that was picked is alive, or the bound has passed. A process killed in one
// pass may only have ended by the next, and what it started then comes to the check.
void sweep_until_settled(const Pass& pass) {
    const auto deadline = std::chrono::steady_clock::now() + kKilledProcessWait;
    std::vector<pid_t> killed;
    while (!pass(killed) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSweepPassInterval);
    }
}

template <typename InChild>
void remove_tree_with(const std::filesystem::path& path, InChild remove_in_child) noexcept {
    for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
        const int error = remove_tree_once(path.c_str());
        if (error == EMFILE || error == ENFILE) {
            (void)remove_in_child();
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
            return;
        }
        std::this_thread::sleep_for(kRemovalRetryWait);
    }
}

void clean_up_after_signal(Registry& registry, int read_end) {
    unsigned char signal_number = 0;
    for (;;) {
        const ssize_t got = ::read(read_end, &signal_number, 1);
        if (got == 1) {
            break;
        }
        if (got == 0 || errno != EINTR) {
            return;  // cannot happen while the write end stays open; no clean-up then
        }
    }
    const std::lock_guard<std::mutex> owned(registry.mutex);  // never released
    kill_groups_and_wait(registry.groups);
    for (const pid_t group : registry.groups) {
        registry.guardian.forget(group);
    }
    // What left its group: nothing below the check is kept now.
    sweep_until_settled([&](std::vector<pid_t>& killed) {
        return sweep_once(
            registry, [](pid_t) { return Answer::Yes; }, killed);
    });
    for (const std::filesystem::path& home : registry.homes) {
        // The lock is held, so no one else reaps a child meanwhile.
        remove_tree_with(home, [&] { return remove_tree_in_child(home.c_str()); });
    }
    pass_on(signal_number);
    for (;;) {
        ::pause();  // the handler it went on to ends the process
    }
}

void install_handler(int signal_number, struct sigaction& before) {
    ::sigaction(signal_number, nullptr, &before);
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) {
        return;  // started with it ignored (nohup, a background job): it stays so
    }
    struct sigaction action {};
    action.sa_handler = on_cleaned_up_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

Registry& start_registry() {
    descendants::keep_children_waitable();
    descendants::become_subreaper();
    // Never destroyed: the clean-up thread may use it while the process ends.
    auto* registry = new Registry;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return *registry;  // no clean-up on signals; the defaults end the process as before
    }
    g_signal_pipe.store(ends[1]);
    std::thread([registry, read_end = ends[0]] {
        clean_up_after_signal(*registry, read_end);
    }).detach();
    for (std::size_t i = 0; i < std::size(kCleanedUpSignals); ++i) {
        install_handler(kCleanedUpSignals[i], g_action_before[i]);
    }
    // A signal that the test runner took before these handlers were in place ends the process
    // under the check: nothing may be made from here on that the end would leave behind. Asked
    // after the handlers are in place, so that no signal falls between the two.
    if (testrun::process_is_ending()) {
        g_interrupted.store(true);
    }
    return *registry;
}

Registry& registry() {
    static Registry& instance = start_registry();
    return instance;
}

// Each pass takes a hold of its own, so that an interruption can come between two.
void sweep_with_holds(const Wanted& wanted) {
    sweep_until_settled([&](std::vector<pid_t>& killed) {
        const run_registry::Hold held;
        return sweep_once(registry(), wanted, killed);
    });
}

bool points_into_a_home(const Registry& registry, const descendants::Environment& environment) {
    return std::any_of(registry.homes.begin(), registry.homes.end(),
                       [&environment](const std::filesystem::path& home) {
                           return environment.points_into(home);
                       });
}

bool is_child_of_this_process(pid_t pid) {
    siginfo_t info{};
    // Succeeds only for a child; WNOWAIT|WNOHANG neither reaps nor waits.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

namespace run_registry {

Hold::Hold() : lock_(registry().mutex) {
    if (g_interrupted.load()) {
        // The clean-up thread is about to end the process; it needs the registry meanwhile.
        lock_.unlock();
        for (;;) {
            ::pause();
        }
    }
    g_live.fetch_add(1);
}

Hold::~Hold() {
    g_live.fetch_sub(1);
}

void add_group(const Hold&, pid_t group) {
    registry().groups.push_back(group);
    g_live.fetch_add(1);
    registry().guardian.watch(group);
}

void remove_group(const Hold&, pid_t group) {
    g_live.fetch_sub(static_cast<int>(std::erase(registry().groups, group)));
    registry().guardian.forget(group);
}

void add_home(const Hold&, const std::filesystem::path& home) {
    registry().homes.push_back(home);
    g_live.fetch_add(1);
}

void remove_home(const std::filesystem::path& home) {
    const Hold held;
    g_live.fetch_sub(static_cast<int>(std::erase(registry().homes, home)));
}

void end_processes_of_home(const std::filesystem::path& home) noexcept {
    sweep_with_holds([&home](pid_t pid) {
        const std::optional<descendants::Environment> environment =
            descendants::environment_of(pid);
        if (!environment) {
            return Answer::AskAgain;
        }
        // This home's, or a stray: the check's own child that names no home.
        const bool ours =
            environment->points_into(home) ||
            (is_child_of_this_process(pid) && !points_into_a_home(registry(), *environment));
        return ours ? Answer::Yes : Answer::No;
    });
}

void end_pipe_holders(std::span<const descendants::PipeId> pipes) noexcept {
    sweep_with_holds([pipes](pid_t pid) {
        return descendants::holds_any_pipe(pid, pipes) ? Answer::Yes : Answer::No;
    });
}

}  // namespace run_registry

void remove_tree(const std::filesystem::path& path) noexcept {
    remove_tree_with(path, [&path] {
        // Under a hold, no sweep reaps the child meanwhile.
        const run_registry::Hold held;
        return remove_tree_in_child(path.c_str());
    });
}

}  // namespace race
