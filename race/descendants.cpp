#include "race/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>

#include "race/fd.hpp"

namespace race::descendants {

namespace {

// Deeper than any tree of the tool's processes; it keeps a walk up from a process whose parent
// changes under it finite.
constexpr int kMaxDepth = 64;
// /proc/<pid>/environ holds what the process was started with; more than this is not looked at.
constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;

std::string proc_path(pid_t pid, std::string_view leaf) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The file's first `limit` bytes; nothing when it cannot be opened (the process is gone, or not
// ours to look at).
std::optional<std::string> open_and_read_proc_file(const std::string& path, std::size_t limit) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    while (text.size() < limit) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// The same, empty when it cannot be read.
std::string read_proc_file(const std::string& path, std::size_t limit) {
    return open_and_read_proc_file(path, limit).value_or(std::string());
}

// The whole text must be a positive number that fits pid_t: "123" gives 123, while "self", "12a",
// "0" and an overflowing number give nothing.
std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The fields of /proc/<pid>/stat from the third on, "<pid> (<name>) <state> <parent> ...":
// the name may hold blanks and parentheses, so the fields after it are found from its last ")".
// Empty when the process is gone; read up to field `last`, as far as it goes.
class StatFields {
  public:
    static constexpr std::size_t kState = 3;
    static constexpr std::size_t kParent = 4;
    static constexpr std::size_t kCodeEnd = 27;
    static constexpr std::size_t kEnvironmentStart = 50;
    static constexpr std::size_t kEnvironmentEnd = 51;

    StatFields(pid_t pid, std::size_t last) {
        const std::string stat = read_proc_file(proc_path(pid, "stat"), 1024);
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) {
            return;
        }
        std::string_view rest = std::string_view(stat).substr(name_end + 1);
        for (std::size_t start = rest.find_first_not_of(" \n");
             start != std::string_view::npos && !has(last); start = rest.find_first_not_of(" \n")) {
            rest.remove_prefix(start);
            const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
            fields_.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
    }

    bool has(std::size_t number) const {
        return number >= kState && number - kState < fields_.size();
    }
    // Field `number`, counted from 1 as proc(5) counts them; empty when there is none.
    std::string_view operator[](std::size_t number) const {
        return has(number) ? std::string_view(fields_[number - kState]) : std::string_view();
    }
    bool ended() const {
        const std::string_view state = (*this)[kState];
        return state == "Z" || state == "X";
    }

  private:
    std::vector<std::string> fields_;
};

std::optional<Process> read_stat(pid_t pid) {
    const StatFields stat(pid, StatFields::kParent);
    if (!stat.has(StatFields::kParent)) {
        return std::nullopt;
    }
    return Process{pid, parse_pid(stat[StatFields::kParent]).value_or(0), stat.ended()};
}

// Whether a process that shows no environment has really none (one started with an empty
// one), or is gone. Its stat tells where its environment lies, and where its code ends. An exec
// gives the process fresh memory, where all of these are 0; it then lays out the environment,
// whose two ends stand at one address while their strings are counted, and sets where the code
// ends last. So only a set code end with both ends of the environment at one set address is an
// environment that is empty.
bool environment_is_laid_out(pid_t pid) {
    const StatFields stat(pid, StatFields::kEnvironmentEnd);
    if (!stat.has(StatFields::kEnvironmentEnd) || stat.ended()) {
        return true;  // gone, or a system that does not tell: no environment is none, as before
    }
    const std::string_view end = stat[StatFields::kEnvironmentEnd];
    return stat[StatFields::kCodeEnd] != "0" && end != "0" &&
           stat[StatFields::kEnvironmentStart] == end;
}

std::vector<Process> every_process() {
    std::vector<Process> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc)) {
        // Skips the entries of /proc that aren't processes; read_stat then drops those that ended
        // since the directory was read.
        if (const std::optional<pid_t> pid = parse_pid(entry->d_name)) {
            if (const std::optional<Process> process = read_stat(*pid)) {
                processes.push_back(*process);
            }
        }
    }
    ::closedir(proc);
    return processes;
}

// Through syscall(): the C library's own wrappers are not declared for C++ everywhere.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool send_through_pidfd(int pidfd, int signal_number) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0;
}

bool value_points_into(std::string_view value, std::string_view directory) {
    return value.starts_with(directory) &&
           (value.size() == directory.size() || value[directory.size()] == '/');
}

}  // namespace

void become_subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void keep_children_waitable() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) {
        return;
    }
    if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(SIGCHLD, &defaults, nullptr);
    }
}

std::vector<Process> below_this_process() {
    const std::vector<Process> processes = every_process();
    // The map points into `processes`, which must stay unchanged while the map is in use.
    std::unordered_multimap<pid_t, const Process*> children;
    for (const Process& process : processes) {
        children.emplace(process.parent, &process);
    }
    std::vector<Process> below;
    std::vector<pid_t> parents{::getpid()};
    // Each pid found is queued as a parent in its turn, so grandchildren follow; this process
    // itself is not in the result.
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) {
            below.push_back(*child->second);
            parents.push_back(child->second->pid);
        }
    }
    return below;
}

bool is_below_this_process(pid_t pid) {
    const pid_t self = ::getpid();
    // The climb ends at pid 1 or at parent 0, so a process outside this tree gives false, as does
    // this process's own pid.
    for (int depth = 0; depth < kMaxDepth && pid > 1; ++depth) {
        const std::optional<Process> process = read_stat(pid);
        if (!process) {
            return false;
        }
        if (process->parent == self) {
            return true;
        }
        pid = process->parent;
    }
    return false;
}

bool Environment::points_into(const std::filesystem::path& directory) const {
    const std::string& wanted = directory.native();
    std::string_view rest = entries_;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view entry = rest.substr(0, end);
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos &&
            value_points_into(entry.substr(equals + 1), wanted)) {
            return true;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

std::optional<Environment> environment_of(pid_t pid) {
    std::optional<std::string> entries =
        open_and_read_proc_file(proc_path(pid, "environ"), kMaxEnvironmentBytes);
    if (!entries) {
        return Environment(std::string());  // gone, or not ours to look at
    }
    if (entries->empty() && !environment_is_laid_out(pid)) {
        return std::nullopt;
    }
    return Environment(std::move(*entries));
}

std::optional<PipeId> pipe_id(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return std::nullopt;
    }
    return status.st_ino;
}

bool holds_any_pipe(pid_t pid, std::span<const PipeId> pipes) {
    const std::string directory = proc_path(pid, "fd");
    DIR* descriptors = ::opendir(directory.c_str());
    if (descriptors == nullptr) {
        return false;
    }
    bool holds = false;
    char target[64];
    while (const dirent* entry = ::readdir(descriptors)) {
        // readlinkat writes no terminating NUL, so the length bounds the text. "." and ".." are
        // not links, so they fail here and are skipped.
        const ssize_t length =
            ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const std::string_view link(target, static_cast<std::size_t>(length));
        holds = std::any_of(pipes.begin(), pipes.end(), [&](PipeId pipe) {
            return link == "pipe:[" + std::to_string(pipe) + "]";
        });
        if (holds) {
            break;
        }
    }
    ::closedir(descriptors);
    return holds;
}

bool kill_if(pid_t pid, const std::function<bool(pid_t)>& still_wanted) {
    // The pidfd is opened before still_wanted is asked: if the process ends after that and its
    // number is reused, the signal fails instead of reaching the newcomer.
    const FileDescriptor pinned(open_pidfd(pid));
    if (!pinned.is_open()) {
        if (errno == ESRCH) {
            return false;
        }
        // No descriptor to pin it with (none free, or a kernel without pidfds): the number is
        // checked and signalled at once, which leaves it only a moment to change hands.
        return still_wanted(pid) && ::kill(pid, SIGKILL) == 0;
    }
    return still_wanted(pid) && send_through_pidfd(pinned.get(), SIGKILL);
}

void reap_ended_child(pid_t child) {
    // WNOHANG makes waitid return 0 even when the child is still running, so only an interrupted
    // call is repeated. P_PID leaves the other children's statuses for their own waits.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) != 0 &&
           errno == EINTR) {
    }
}

}  // namespace race::descendants
