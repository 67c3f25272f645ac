#pragma once
// Child processes: started from an absolute path with posix_spawn, standard output and standard
// error always piped, standard input inherited, piped or the null device. Releasing a handle
// closes the test's pipe ends and never stops the process.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/failure/expected.hpp"
#include "runner/failure/io_error.hpp"
#include "tests/stream_hook_race/fd.hpp"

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

class ChildProcess {
  public:
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ~ChildProcess() = default;

    pid_t pid() const noexcept { return pid_; }

    // The test's pipe ends; each can be taken once.
    std::optional<FileDescriptor> take_stdin() { return take(stdin_); }
    std::optional<FileDescriptor> take_stdout() { return take(stdout_); }
    std::optional<FileDescriptor> take_stderr() { return take(stderr_); }

    // Closes standard input, reads standard output and standard error together to their ends,
    // then waits for the process.
    Expected<CompletedOutput, IoError> wait_with_output();
    // Waits for the process; its exit code.
    Expected<int, IoError> wait();
    // The exit code if the process has ended, nothing while it runs; never blocks.
    Expected<std::optional<int>, IoError> try_wait();
    // Sends SIGKILL. A process already waited for is not signalled again: its id may be reused.
    Expected<void, IoError> kill();

  private:
    friend Expected<ChildProcess, IoError> spawn(const SpawnRequest& request);
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    static std::optional<FileDescriptor> take(std::optional<FileDescriptor>& end);

    pid_t pid_ = -1;
    std::optional<int> exit_code_;  // set once the process has been waited for
    std::optional<FileDescriptor> stdin_;
    std::optional<FileDescriptor> stdout_;
    std::optional<FileDescriptor> stderr_;
};

Expected<ChildProcess, IoError> spawn(const SpawnRequest& request);

// Reads both descriptors at the same time until each reaches its end, so that a child filling
// one pipe never blocks while the other is being read.
Expected<std::pair<std::string, std::string>, IoError> read_both_to_end(FileDescriptor first,
                                                                        FileDescriptor second);

}  // namespace race
