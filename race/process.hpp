#pragma once
// Child processes: started from an absolute path, each as the leader of a process group of its
// own, standard output and standard error always piped, standard input inherited, piped or the
// null device. A child dies with the thread that started it (a parent-death signal), and a
// released handle ends the child's whole group and reaps the child. What left the group is
// ended with the run's home (run_registry), or earlier when it holds the child's outputs open.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "race/descendants.hpp"
#include "race/fd.hpp"
#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace race {

enum class StdinMode { Inherit, Piped, Null };

using EnvPair = std::pair<std::string, std::string>;

struct SpawnRequest {
    std::filesystem::path program;  // started as is, no search of PATH
    std::vector<std::string> arguments;
    // Set on top of this process's environment, in order: a later pair replaces an earlier one.
    std::vector<EnvPair> environment;
    StdinMode stdin_mode = StdinMode::Inherit;
};

// The exit code when the process ended by a signal and so has none.
inline constexpr int kNoExitCode = -1;

struct CompletedOutput {
    int exit_code = kNoExitCode;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

using Deadline = std::chrono::steady_clock::time_point;

using namespace std::chrono_literals;

// Once a child has ended, how long whatever it left holding its outputs may keep them open
// before it is ended.
inline constexpr auto kOutputGrace = 200ms;
// How long the rest of the outputs may take to arrive once their holders have been killed.
inline constexpr auto kOutputRestBound = 1s;

class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the group of a child that was not reaped yet, and reaps the child.
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }

    // The test's pipe ends; each can be taken once.
    std::optional<FileDescriptor> take_stdin() { return take(stdin_); }
    std::optional<FileDescriptor> take_stdout() { return take(stdout_); }
    std::optional<FileDescriptor> take_stderr() { return take(stderr_); }

    // Closes standard input, reads standard output and standard error together to their ends,
    // then waits for the process. The process's own end is what counts: once it has ended, a
    // process it left holding an output gets kOutputGrace, then it is ended and the outputs
    // are read as far as they go. Past `deadline` with the process still running, the group
    // and the holders of its outputs are killed, the child reaped, and the result is an error
    // of kind TimedOut.
    Expected<CompletedOutput, IoError> wait_with_output(std::optional<Deadline> deadline = {});
    // Waits for the process to end, kills what is left of its group, reaps it: its exit code.
    Expected<int, IoError> wait();
    // The exit code if the process has ended (then reaped as by `wait`), nothing while it
    // runs; never blocks.
    Expected<std::optional<int>, IoError> try_wait();
    // Sends SIGKILL to the process and its group. A reaped process is not signalled again: its
    // number may be someone else's by now.
    Expected<void, IoError> kill();

    // Ends every process below the check that holds the writing end of the child's standard
    // output or standard error, in its group or not; also after the child has been reaped.
    void end_output_holders() noexcept;

  private:
    friend Expected<ChildProcess, IoError> spawn(const SpawnRequest& request);
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    static std::optional<FileDescriptor> take(std::optional<FileDescriptor>& end);
    void release() noexcept;
    // Reaps a child that has ended (or blocks until it does), after killing the rest of its
    // group and taking the group out of the run's registry.
    Expected<int, IoError> reap();
    // Whether the process has ended, without reaping it; also true when that cannot be known.
    bool has_ended() const noexcept;

    pid_t pid_ = -1;
    std::optional<int> exit_code_;  // set once the process has been reaped
    std::optional<FileDescriptor> stdin_;
    std::optional<FileDescriptor> stdout_;
    std::optional<FileDescriptor> stderr_;
    std::vector<descendants::PipeId> output_pipes_;  // stay known once the ends are taken
};

Expected<ChildProcess, IoError> spawn(const SpawnRequest& request);

}  // namespace race
