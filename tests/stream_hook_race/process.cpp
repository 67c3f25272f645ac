/*
 * Starts child processes with posix_spawn and collects their output and exit code. spawn prepares
 * the pipes, arguments and environment, then moves the parent's pipe ends into a ChildProcess.
 * wait_with_output closes the input, drains both outputs through one poll loop and only then reaps
 * the process through wait. The exit code is stored once a wait has succeeded, and wait, try_wait
 * and kill look at it first, so a reaped process id is not waited for or signalled again.
 */
#include "tests/stream_hook_race/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace race {

namespace {

std::vector<std::string> child_environment(const std::vector<EnvPair>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : overrides) {
        // The = ends the name, so overriding PATH leaves PATHEXT alone. Each pair first drops the
        // entries of its name, earlier pairs included: A=1 followed by A=2 leaves just A=2.
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

// posix_spawn wants mutable C strings; these point into `texts`, which must outlive them.
std::vector<char*> c_string_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnFileActions {
  public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // The copy that dup2 makes has no close-on-exec flag, so it survives into the new program,
    // while the original pipe ends, opened with O_CLOEXEC, close there.
    void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    void open_null_as(int target) {
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDONLY, 0);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

// The child starts with no blocked signals and SIGPIPE at its default action, whatever the
// spawning thread had: a tool must be able to notice that its reader is gone.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // Without these flags posix_spawn ignores the mask and the default set stored above.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// A child that ends with exit(3) gives 3; one ended by SIGKILL gives kNoExitCode, as only a normal
// exit carries a code.
int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNoExitCode;
}

}  // namespace

std::optional<FileDescriptor> ChildProcess::take(std::optional<FileDescriptor>& end) {
    std::optional<FileDescriptor> taken = std::move(end);
    // A moved-from optional still counts as holding a value; the reset makes a second take return
    // nothing.
    end.reset();
    return taken;
}

Expected<ChildProcess, IoError> spawn(const SpawnRequest& request) {
    SpawnFileActions actions;
    std::optional<Pipe> stdin_pipe;
    if (request.stdin_mode == StdinMode::Piped) {
        auto made = make_pipe();
        if (!made) {
            return testrun::Unexpected(std::move(made).error());
        }
        stdin_pipe = std::move(made).value();
        actions.dup_to(stdin_pipe->read_end.get(), STDIN_FILENO);
    } else if (request.stdin_mode == StdinMode::Null) {
        actions.open_null_as(STDIN_FILENO);
    }
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) {
        return testrun::Unexpected(std::move(stdout_pipe).error());
    }
    auto stderr_pipe = make_pipe();
    if (!stderr_pipe) {
        return testrun::Unexpected(std::move(stderr_pipe).error());
    }
    actions.dup_to(stdout_pipe->write_end.get(), STDOUT_FILENO);
    actions.dup_to(stderr_pipe->write_end.get(), STDERR_FILENO);

    std::vector<std::string> argument_texts{request.program.string()};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = child_environment(request.environment);
    // The pointers are taken only after both text vectors are complete: a later insertion could
    // move the strings and leave the pointers dangling.
    const std::vector<char*> argv = c_string_array(argument_texts);
    const std::vector<char*> envp = c_string_array(environment_texts);

    const SpawnAttributes attributes;
    pid_t pid = -1;
    const int error = posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(),
                                  argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (error != 0) {
        return testrun::Unexpected(IoError::from_errno(error));
    }
    // The child-side ends stay open only in the child; closing ours lets end-of-stream arrive.
    ChildProcess child(pid);
    if (stdin_pipe) {
        child.stdin_ = std::move(stdin_pipe->write_end);
    }
    child.stdout_ = std::move(stdout_pipe->read_end);
    child.stderr_ = std::move(stderr_pipe->read_end);
    return child;
}

Expected<std::pair<std::string, std::string>, IoError> read_both_to_end(FileDescriptor first,
                                                                        FileDescriptor second) {
    std::pair<std::string, std::string> contents;
    FileDescriptor* sources[2] = {&first, &second};
    std::string* sinks[2] = {&contents.first, &contents.second};
    std::string chunk;
    while (first.is_open() || second.is_open()) {
        pollfd watched[2];
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors, so an ended stream just drops out.
            watched[i] = pollfd{sources[i]->get(), POLLIN, 0};
        }
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return testrun::Unexpected(IoError::last_os_error());
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not only POLLIN: a closed pipe may report just POLLHUP,
            // and the read then finds the end.
            if (watched[i].fd < 0 || watched[i].revents == 0) {
                continue;
            }
            if (auto read = read_some(sources[i]->get(), chunk); !read) {
                return testrun::Unexpected(std::move(read).error());
            }
            if (chunk.empty()) {
                sources[i]->reset();
            }
            *sinks[i] += chunk;
        }
    }
    return contents;
}

Expected<CompletedOutput, IoError> ChildProcess::wait_with_output() {
    // A child that reads its input to the end would otherwise never finish, and the drain below
    // would wait on it forever.
    stdin_.reset();
    // A stream taken out of the handle earlier is drained by whoever took it.
    auto outputs = read_both_to_end(take(stdout_).value_or(FileDescriptor()),
                                    take(stderr_).value_or(FileDescriptor()));
    if (!outputs) {
        return testrun::Unexpected(std::move(outputs).error());
    }
    // Draining comes first, as a child blocked on a full pipe would never exit.
    auto code = wait();
    if (!code) {
        return testrun::Unexpected(std::move(code).error());
    }
    return CompletedOutput{*code, std::move(outputs->first), std::move(outputs->second)};
}

Expected<int, IoError> ChildProcess::wait() {
    // A reaped process cannot be waited for twice, so later calls answer from the stored code.
    if (exit_code_) {
        return *exit_code_;
    }
    stdin_.reset();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            return testrun::Unexpected(IoError::last_os_error());
        }
    }
    exit_code_ = exit_code_of(status);
    return *exit_code_;
}

Expected<std::optional<int>, IoError> ChildProcess::try_wait() {
    if (exit_code_) {
        return exit_code_;
    }
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended < 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    // With WNOHANG, 0 means the child is still running; that becomes a successful result holding
    // no code, distinct from the failure above.
    if (ended == 0) {
        return std::optional<int>();
    }
    // The waitpid above has already reaped the child, so its code must be kept for later calls.
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

// The signal does not reap the child: wait or try_wait must still collect it, and gives
// kNoExitCode if the signal was what ended it.
Expected<void, IoError> ChildProcess::kill() {
    if (exit_code_) {
        return {};
    }
    if (::kill(pid_, SIGKILL) != 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return {};
}

}  // namespace race
