// The process layer: exit codes, concurrent draining, standard input modes, polling, killing,
// deadlines, releasing, the parent-death signal, environment and descriptor hygiene, outputs
// held open after the child's end, and orphans that come back to the check.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include <fmt/format.h>
#include "race/process.hpp"
#include "race/temp_dir.hpp"
#include "testrun/io_error.hpp"
#include "testrun/testrun.hpp"

using namespace race;
using namespace std::chrono_literals;

namespace {

ChildProcess start_shell(const std::string& script, StdinMode stdin_mode = StdinMode::Null,
                         std::vector<EnvPair> environment = {}) {
    return testrun::expect(spawn({"/bin/sh", {"-c", script}, std::move(environment), stdin_mode}),
                           "spawn /bin/sh");
}

std::string descriptor_target(const std::filesystem::path& link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

// The first line read from `output`, as a process id.
pid_t first_line_as_pid(FileDescriptor output) {
    std::string text;
    std::string chunk;
    while (text.find('\n') == std::string::npos) {
        testrun::unwrap(read_some(output.get(), chunk));
        TR_CHECK(!chunk.empty(), "the output ended before its first line: {:?}", text);
        text += chunk;
    }
    return static_cast<pid_t>(std::stol(text));
}

// Whether `pid` has ended (gone, or a zombie nobody reaped yet) within `bound`. Another
// process's child cannot be waited for, so its state is read from /proc.
bool ends_within(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return true;
        }
        const std::size_t name_end = line.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < line.size() &&
            (line[name_end + 2] == 'Z' || line[name_end + 2] == 'X')) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The parent of `pid` as /proc tells it; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= line.size()) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(line.substr(name_end + 4)));
}

// Whether `pid` is gone from the process table within `bound`: ended and reaped.
bool reaped_within(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A shell command that starts `command` as a daemon in a session of its own, and prints its
// process id once it has left the shell's group (until then, the shell's end takes it along),
// or after 10 s.
std::string start_daemon(const std::string& command) {
    return "(" + command +
           " </dev/null >/dev/null 2>&1 & daemon=$!; looks=0; "
           "while [ \"$(cut -d' ' -f6 /proc/$daemon/stat 2>/dev/null)\" != \"$daemon\" ] && "
           "[ $looks -lt 1000 ]; do looks=$((looks + 1)); sleep 0.01; done; echo $daemon)";
}

// Homes made and ended one after another on a thread of its own, each end sweeping the
// processes below the check, for as long as the object lives. The thread shares one processor
// with the one that made the object, so that each is often stopped halfway for the other.
class EndingHomes {
  public:
    EndingHomes() {
        ::pthread_getaffinity_np(::pthread_self(), sizeof caller_cpus_, &caller_cpus_);
        cpu_set_t one{};
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &caller_cpus_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        sweeper_ = std::thread([this, one] {
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            while (!done_.load()) {
                const TempDir other = testrun::unwrap(TempDir::create());
            }
        });
    }
    ~EndingHomes() {
        done_.store(true);
        sweeper_.join();
        ::pthread_setaffinity_np(::pthread_self(), sizeof caller_cpus_, &caller_cpus_);
    }
    EndingHomes(const EndingHomes&) = delete;
    EndingHomes& operator=(const EndingHomes&) = delete;

  private:
    cpu_set_t caller_cpus_{};
    std::atomic<bool> done_{false};
    std::thread sweeper_;
};

CompletedOutput run_shell(const std::string& script, std::vector<EnvPair> environment = {}) {
    return testrun::expect(
        start_shell(script, StdinMode::Null, std::move(environment)).wait_with_output(),
        "wait /bin/sh");
}

}  // namespace

TR_TEST(process_exit_code_is_the_status_or_minus_one_after_a_signal) {
    struct Case {
        const char* script;
        int code;
    };
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"exit 255", 255},
                          Case{"kill -9 $$", kNoExitCode}, Case{"kill -15 $$", kNoExitCode}}) {
        TR_CHECK_EQ(run_shell(c.script).exit_code, c.code, "script {}", c.script);
    }
}

TR_TEST(process_drains_both_outputs_together) {
    // Standard error fills its pipe first: reading standard output to its end first would hang.
    const CompletedOutput done =
        run_shell("head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; echo -n end");
    TR_CHECK_EQ(done.stderr_bytes.size(), 300000u);
    TR_CHECK_EQ(done.stdout_bytes.size(), 200003u);
    TR_CHECK(done.stdout_bytes.ends_with("end"));
}

TR_TEST(process_stdin_modes) {
    ChildProcess piped = start_shell("cat; echo -n '|'", StdinMode::Piped);
    {
        const FileDescriptor input = testrun::expect(piped.take_stdin(), "stdin of a piped child");
        testrun::expect(write_all(input.get(), "hello\n"), "write to cat");
    }
    TR_CHECK_EQ(testrun::unwrap(piped.wait_with_output()).stdout_bytes, std::string("hello\n|"));

    ChildProcess null_input = start_shell("cat; echo -n '|'", StdinMode::Null);
    TR_CHECK(!null_input.take_stdin().has_value());
    TR_CHECK_EQ(testrun::unwrap(null_input.wait_with_output()).stdout_bytes, std::string("|"));
}

TR_TEST(process_write_to_a_gone_reader_is_an_error_not_a_signal) {
    ChildProcess child = start_shell("exec 0<&-; exit 0", StdinMode::Piped);
    const FileDescriptor input = testrun::unwrap(child.take_stdin());
    TR_CHECK_EQ(testrun::unwrap(child.wait()), 0);
    const auto written = write_all(input.get(), std::string(100000, 'x'));
    TR_CHECK(!written.has_value());
    TR_CHECK_EQ(written.error().os_code(), std::optional<int>(EPIPE));
}

TR_TEST(process_try_wait_kill_and_wait) {
    ChildProcess child = start_shell("exec sleep 30");
    TR_CHECK_EQ(testrun::unwrap(child.try_wait()), std::optional<int>());
    testrun::unwrap(child.kill());
    TR_CHECK_EQ(testrun::unwrap(child.wait()), kNoExitCode);
    TR_CHECK_EQ(testrun::unwrap(child.try_wait()), std::optional<int>(kNoExitCode));
    // Once reaped, the id may belong to someone else: killing again signals nobody.
    TR_CHECK(child.kill().has_value());
}

TR_TEST(process_release_ends_the_child_with_its_group) {
    // The shell leaves a background child in its group and reports its id.
    pid_t shell = 0;
    pid_t background = 0;
    {
        ChildProcess child = start_shell("sleep 30 & echo $!; exec sleep 30");
        shell = child.pid();
        background = first_line_as_pid(testrun::unwrap(child.take_stdout()));
    }
    TR_CHECK_EQ(::waitpid(shell, nullptr, WNOHANG), -1, "the released child must be reaped");
    TR_CHECK(ends_within(background, 10s), "the child's background process must end");
}

TR_TEST(process_past_its_deadline_is_killed_with_its_group) {
    ChildProcess child = start_shell("sleep 30 & echo $!; exec sleep 30");
    FileDescriptor output = testrun::unwrap(child.take_stdout());
    const pid_t background = first_line_as_pid(std::move(output));
    const auto completed = child.wait_with_output(std::chrono::steady_clock::now() + 100ms);
    TR_CHECK(!completed.has_value());
    TR_CHECK_EQ(testrun::kind_name(completed.error().kind()), "TimedOut");
    TR_CHECK_EQ(testrun::unwrap(child.try_wait()), std::optional<int>(kNoExitCode));
    TR_CHECK(ends_within(background, 10s), "the child's background process must end");
}

TR_TEST(process_dies_with_the_thread_that_started_it) {
    std::optional<ChildProcess> child;
    std::thread starter([&child] { child.emplace(start_shell("exec sleep 30")); });
    starter.join();
    TR_CHECK(ends_within(child->pid(), 10s), "the parent-death signal must end the child");
    TR_CHECK_EQ(testrun::unwrap(child->wait()), kNoExitCode);
}

TR_TEST(process_spawn_failure_carries_the_os_error) {
    const auto started = spawn({"/nonexistent/race/tool", {}, {}, StdinMode::Null});
    TR_CHECK(!started.has_value());
    TR_CHECK_EQ(started.error().diagnostic(), testrun::IoError::from_errno(ENOENT).diagnostic());
}

TR_TEST(process_environment_is_inherited_with_overrides_in_order) {
    const CompletedOutput done = run_shell("echo \"$PATH|$RACE_A|$RACE_B\"",
                                           {{"RACE_A", "1"}, {"RACE_B", "x"}, {"RACE_A", "2"}});
    TR_CHECK_EQ(done.stdout_bytes, std::string(std::getenv("PATH")) + "|2|x\n");
}

TR_TEST(process_child_inherits_no_other_child_pipe) {
    // A pipe end leaked into one child keeps another child's reader from ever seeing its end.
    ChildProcess holder = start_shell("cat", StdinMode::Piped);
    const FileDescriptor holder_input = testrun::unwrap(holder.take_stdin());
    const std::string held_pipe =
        descriptor_target("/proc/self/fd/" + std::to_string(holder_input.get()));
    ChildProcess child = testrun::unwrap(spawn({"/bin/sleep", {"30"}, {}, StdinMode::Piped}));
    std::vector<std::string> child_targets;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
        child_targets.push_back(descriptor_target(entry.path()));
    }
    testrun::unwrap(child.kill());
    (void)child.wait();
    TR_CHECK(held_pipe.starts_with("pipe:"), "{}", held_pipe);
    TR_CHECK_EQ(std::count(child_targets.begin(), child_targets.end(), held_pipe), 0,
                "{} leaked into the child: {}", held_pipe, fmt::join(child_targets, " "));
}

TR_TEST(process_output_held_after_the_end_is_read_as_far_as_it_went) {
    // The child prints the helper's id and "done", then ends; the helper holds its output.
    struct Case {
        const char* helper;
        const char* script;
    };
    for (const Case& c : {
             Case{"in the child's group", "sleep 30 & echo $!; echo done"},
             Case{"in a session of its own", "setsid sleep 30 & echo $!; echo done"},
         }) {
        ChildProcess child = start_shell(c.script);
        // Far beyond the grace: only a wait for the helper itself would reach it.
        const CompletedOutput done = testrun::expect(
            child.wait_with_output(std::chrono::steady_clock::now() + 60s), "wait /bin/sh");
        TR_CHECK_EQ(done.exit_code, 0, "helper {}", c.helper);
        TR_CHECK(done.stdout_bytes.ends_with("\ndone\n"), "helper {}: {:?}", c.helper,
                 done.stdout_bytes);
        const pid_t helper = static_cast<pid_t>(std::stol(done.stdout_bytes));
        TR_CHECK(ends_within(helper, 10s), "the helper {} must be ended", c.helper);
    }
}

TR_TEST(process_orphan_comes_back_to_the_check_and_ends_with_its_home) {
    // The subshell ends at once, so the daemon it starts loses its parent; one keeps the
    // environment that points into the home, the other sheds it and is nobody's but the check's.
    struct Case {
        const char* daemon;
        const char* start;
        bool names_home;
    };
    for (const Case& c : {
             Case{"that points into the home", "setsid", true},
             Case{"with no environment", "env -i /usr/bin/setsid", false},
         }) {
        pid_t daemon = 0;
        {
            const TempDir home = testrun::unwrap(TempDir::create());
            const CompletedOutput started = run_shell(
                start_daemon(std::string(c.start) + " sleep 30"), {{"HOME", home.path().string()}});
            daemon = static_cast<pid_t>(std::stol(started.stdout_bytes));
            // One that names no home may be ended by any run's end, even another test's.
            if (c.names_home) {
                TR_CHECK_EQ(parent_of(daemon), ::getpid(), "the check must adopt the daemon");
            }
        }
        TR_CHECK(reaped_within(daemon, 10s), "the daemon {} must be ended with the home", c.daemon);
    }
}

TR_TEST(process_exit_codes_survive_the_sweeps_of_ending_homes) {
    // Every run's home sweeps the check's ended children when it goes; a child whose handle is
    // waiting for it must still be the handle's to reap, whatever sweep comes in between.
    int lost = 0;
    {
        const EndingHomes others;
        for (int child = 0; child < 300; ++child) {
            ChildProcess quick = start_shell("exit 3");
            const auto code = quick.wait();
            lost += code.has_value() && *code == 3 ? 0 : 1;
        }
    }
    TR_CHECK_EQ(lost, 0, "children whose exit code was lost to a sweep, of 300");
}

TR_TEST(process_orphan_that_starts_program_after_program_is_left_to_its_own_home) {
    // Between two programs a process shows no environment for a moment; the sweeps of other
    // homes, ending all the while, must not take it then for a stray that names no home.
    std::optional<EndingHomes> others;
    others.emplace();
    std::string programs;
    for (int step = 0; step < 300; ++step) {
        programs += "env ";
    }
    pid_t daemon = 0;
    {
        const TempDir home = testrun::unwrap(TempDir::create());
        const CompletedOutput started = run_shell(start_daemon("setsid " + programs + "sleep 30"),
                                                  {{"HOME", home.path().string()}});
        daemon = static_cast<pid_t>(std::stol(started.stdout_bytes));
        std::string program;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             program != "sleep\n" && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
            std::ifstream name("/proc/" + std::to_string(daemon) + "/comm");
            program.assign(std::istreambuf_iterator<char>(name), {});
        }
        others.reset();
        TR_CHECK_EQ(program, "sleep\n",
                    "the daemon must live to start its last program (\"\": it was ended)");
        TR_CHECK_EQ(parent_of(daemon), ::getpid(), "the daemon must be left alive to its home");
    }
    TR_CHECK(reaped_within(daemon, 10s), "the daemon must be ended with its home");
}
