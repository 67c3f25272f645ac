#include "race/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string_view>

#include "race/run_registry.hpp"
#include "race/signal_mask.hpp"

extern char** environ;

namespace race {

namespace {

std::vector<std::string> child_environment(const std::vector<EnvPair>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : overrides) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

// execve wants mutable C strings; these point into `texts`, which must outlive them.
std::vector<char*> c_string_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs between fork and exec, made before the fork: the child may only
// make async-signal-safe calls, so it cannot allocate.
struct ChildSetup {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdin_fd = -1;  // -1: inherited
    int stdout_fd = -1;
    int stderr_fd = -1;
    int exec_error_fd = -1;  // receives errno when the exec fails
    pid_t parent = -1;
};

void put_on(int fd, int target) {
    if (fd < 0) {
        return;
    }
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);  // keep it across the exec
    } else {
        ::dup2(fd, target);
    }
}

// A signal the check handles would run the check's handler here until the exec; SIGPIPE starts
// at its default so that a tool notices that its reader is gone.
void reset_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        ::sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL) {
            ::signal(signal_number, SIG_DFL);
        }
    }
    ::signal(SIGPIPE, SIG_DFL);
    unblock_all_signals();
}

[[noreturn]] void become_tool(const ChildSetup& setup) {
    ::setpgid(0, 0);
    // The parent-death signal follows the thread that forked: the check starts its tools from
    // the test's own thread, which lives as long as the run needs them.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.parent) {
        ::_exit(127);  // the check ended before the signal was armed
    }
    put_on(setup.stdin_fd, STDIN_FILENO);
    put_on(setup.stdout_fd, STDOUT_FILENO);
    put_on(setup.stderr_fd, STDERR_FILENO);
    reset_signals();
    ::execve(setup.program, setup.argv, setup.envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(setup.exec_error_fd, &error, sizeof error);
    ::_exit(127);
}

// The errno of a failed exec, or nothing once the exec has closed the pipe's write end.
std::optional<int> exec_error(FileDescriptor read_end) {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(read_end.get(), &error, sizeof error);
        if (got == static_cast<ssize_t>(sizeof error)) {
            return error;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return std::nullopt;
    }
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNoExitCode;
}

Expected<FileDescriptor, IoError> open_null() {
    FileDescriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.is_open()) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    return null;
}

// How often a read that waits for the child's end looks whether it has come.
constexpr auto kEndCheckInterval = 10ms;

int poll_timeout(const std::optional<Deadline>& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Until the deadline (for ever without one), and no longer than kEndCheckInterval when the end
// of the child is looked for.
int poll_timeout_for(const std::optional<Deadline>& deadline, bool looking_for_end) {
    const int until_deadline = poll_timeout(deadline);
    if (!looking_for_end) {
        return until_deadline;
    }
    const int check = static_cast<int>(kEndCheckInterval.count());
    return until_deadline < 0 ? check : std::min(until_deadline, check);
}

Deadline from_now(std::chrono::milliseconds bound) {
    return std::chrono::steady_clock::now() + bound;
}

// A child's standard output and standard error, read together so that a child filling one pipe
// never blocks while the other is read. What was read stays when reading stops early.
class BothOutputs {
  public:
    enum class Stop { BothEnded, DeadlinePassed, Asked };

    BothOutputs(FileDescriptor out, FileDescriptor err) {
        sources_[0] = std::move(out);
        sources_[1] = std::move(err);
    }

    // Reads until both outputs have ended, `deadline` has passed, or `stop()` holds (asked
    // every kEndCheckInterval while nothing arrives).
    Expected<Stop, IoError> read_until(std::optional<Deadline> deadline,
                                       const std::function<bool()>& stop = {}) {
        while (sources_[0].is_open() || sources_[1].is_open()) {
            // Looked at before every read: output that never pauses must not outlast it.
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                return Stop::DeadlinePassed;
            }
            if (stop && stop()) {
                return Stop::Asked;
            }
            pollfd watched[2];
            for (int i = 0; i < 2; ++i) {
                // poll ignores negative descriptors, so an ended stream just drops out.
                watched[i] = pollfd{sources_[i].get(), POLLIN, 0};
            }
            if (::poll(watched, 2, poll_timeout_for(deadline, static_cast<bool>(stop))) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return testrun::Unexpected(IoError::last_os_error());
            }
            if (auto read = read_ready(watched); !read) {
                return testrun::Unexpected(std::move(read).error());
            }
        }
        return Stop::BothEnded;
    }

    CompletedOutput completed(int exit_code) && {
        return CompletedOutput{exit_code, std::move(contents_[0]), std::move(contents_[1])};
    }

  private:
    Expected<void, IoError> read_ready(const pollfd (&watched)[2]) {
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) {
                continue;
            }
            if (auto read = read_some(sources_[i].get(), chunk_); !read) {
                return read;
            }
            if (chunk_.empty()) {
                sources_[i].reset();
            }
            contents_[i] += chunk_;
        }
        return {};
    }

    FileDescriptor sources_[2];
    std::string contents_[2];
    std::string chunk_;
};

}  // namespace

std::optional<FileDescriptor> ChildProcess::take(std::optional<FileDescriptor>& end) {
    std::optional<FileDescriptor> taken = std::move(end);
    end.reset();
    return taken;
}

Expected<ChildProcess, IoError> spawn(const SpawnRequest& request) {
    std::optional<Pipe> stdin_pipe;
    FileDescriptor null_input;
    if (request.stdin_mode == StdinMode::Piped) {
        auto made = make_pipe();
        if (!made) {
            return testrun::Unexpected(std::move(made).error());
        }
        stdin_pipe = std::move(made).value();
    } else if (request.stdin_mode == StdinMode::Null) {
        auto opened = open_null();
        if (!opened) {
            return testrun::Unexpected(std::move(opened).error());
        }
        null_input = std::move(opened).value();
    }
    Pipe child_pipes[3];  // standard output, standard error, exec error
    for (Pipe& pipe : child_pipes) {
        auto made = make_pipe();
        if (!made) {
            return testrun::Unexpected(std::move(made).error());
        }
        pipe = std::move(made).value();
    }
    auto& [stdout_pipe, stderr_pipe, exec_error_pipe] = child_pipes;

    std::vector<std::string> argument_texts{request.program.string()};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = child_environment(request.environment);
    const std::vector<char*> argv = c_string_array(argument_texts);
    const std::vector<char*> envp = c_string_array(environment_texts);
    const ChildSetup setup{
        request.program.c_str(),
        argv.data(),
        envp.data(),
        stdin_pipe             ? stdin_pipe->read_end.get()
        : null_input.is_open() ? null_input.get()
                               : -1,
        stdout_pipe.write_end.get(),
        stderr_pipe.write_end.get(),
        exec_error_pipe.write_end.get(),
        ::getpid(),
    };

    std::optional<ChildProcess> child;
    {
        const run_registry::Hold held;
        const AllSignalsBlocked quiet;
        const pid_t pid = ::fork();
        if (pid == 0) {
            become_tool(setup);
        }
        if (pid < 0) {
            return testrun::Unexpected(IoError::last_os_error());
        }
        // Also done by the child; whichever comes first, the group exists before anyone can
        // be told of it.
        ::setpgid(pid, pid);
        run_registry::add_group(held, pid);
        child.emplace(ChildProcess(pid));
    }
    // The child-side ends stay open only in the child; closing ours lets end-of-stream arrive.
    exec_error_pipe.write_end.reset();
    if (const std::optional<int> error = exec_error(std::move(exec_error_pipe.read_end))) {
        return testrun::Unexpected(IoError::from_errno(*error));  // the handle reaps the child
    }
    if (stdin_pipe) {
        child->stdin_ = std::move(stdin_pipe->write_end);
    }
    for (const FileDescriptor* output : {&stdout_pipe.read_end, &stderr_pipe.read_end}) {
        if (const auto pipe = descendants::pipe_id(output->get())) {
            child->output_pipes_.push_back(*pipe);
        }
    }
    child->stdout_ = std::move(stdout_pipe.read_end);
    child->stderr_ = std::move(stderr_pipe.read_end);
    return std::move(*child);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      stdin_(take(other.stdin_)),
      stdout_(take(other.stdout_)),
      stderr_(take(other.stderr_)),
      output_pipes_(std::move(other.output_pipes_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        stdin_ = take(other.stdin_);
        stdout_ = take(other.stdout_);
        stderr_ = take(other.stderr_);
        output_pipes_ = std::move(other.output_pipes_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

void ChildProcess::release() noexcept {
    if (pid_ < 0 || exit_code_) {
        return;
    }
    stdin_.reset();
    (void)kill();
    (void)reap();
}

Expected<CompletedOutput, IoError> ChildProcess::wait_with_output(
    std::optional<Deadline> deadline) {
    stdin_.reset();
    // A stream taken out of the handle earlier is drained by whoever took it.
    BothOutputs outputs(take(stdout_).value_or(FileDescriptor()),
                        take(stderr_).value_or(FileDescriptor()));
    auto read = outputs.read_until(deadline, [this] { return has_ended(); });
    if (read && *read == BothOutputs::Stop::DeadlinePassed) {
        end_output_holders();
        (void)reap();
        return testrun::Unexpected(IoError::from_kind(testrun::IoErrorKind::TimedOut));
    }
    if (read && *read == BothOutputs::Stop::Asked) {
        // Ended, with its outputs still open: something it started holds them.
        read = outputs.read_until(from_now(kOutputGrace));
        if (read && *read != BothOutputs::Stop::BothEnded) {
            end_output_holders();
            // Whatever does not arrive within the bound is not waited for.
            read = outputs.read_until(from_now(kOutputRestBound));
        }
    }
    if (!read) {
        return testrun::Unexpected(std::move(read).error());
    }
    auto code = wait();
    if (!code) {
        return testrun::Unexpected(std::move(code).error());
    }
    return std::move(outputs).completed(*code);
}

Expected<int, IoError> ChildProcess::wait() {
    stdin_.reset();
    return reap();
}

Expected<std::optional<int>, IoError> ChildProcess::try_wait() {
    if (exit_code_) {
        return exit_code_;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return testrun::Unexpected(IoError::last_os_error());
    }
    if (info.si_pid == 0) {
        return std::optional<int>();
    }
    auto code = reap();
    if (!code) {
        return testrun::Unexpected(std::move(code).error());
    }
    return std::optional<int>(*code);
}

Expected<void, IoError> ChildProcess::kill() {
    if (exit_code_) {
        return {};
    }
    // The leader is not reaped yet, so its number still names this group and nobody else's.
    const int group_result = ::kill(-pid_, SIGKILL);
    const int group_errno = errno;
    // The leader may have left its group for one of its own.
    if (::kill(pid_, SIGKILL) != 0 && group_result != 0) {
        return testrun::Unexpected(IoError::from_errno(group_errno));
    }
    return {};
}

void ChildProcess::end_output_holders() noexcept {
    (void)kill();
    run_registry::end_pipe_holders(output_pipes_);
}

bool ChildProcess::has_ended() const noexcept {
    if (exit_code_) {
        return true;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;  // nothing to wait for: the wait itself will say why
    }
    return info.si_pid != 0;
}

Expected<int, IoError> ChildProcess::reap() {
    if (exit_code_) {
        return *exit_code_;
    }
    // Wait for the end without reaping: until the leader is reaped, the group's number cannot
    // be given to another process, so killing what the child left in its group is safe.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return testrun::Unexpected(IoError::last_os_error());
        }
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    {
        // The sweeps of other runs reap the check's ended children that no handle owns: once
        // the group is forgotten, only this hold keeps them from taking the leader, and its
        // status with it. The leader has ended, so the wait returns at once.
        const run_registry::Hold held;
        run_registry::remove_group(held, pid_);
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                return testrun::Unexpected(IoError::last_os_error());
            }
        }
    }
    exit_code_ = exit_code_of(status);
    return *exit_code_;
}

}  // namespace race
