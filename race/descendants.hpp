#pragma once
// The processes below the check, as Linux's /proc shows them. The check is their subreaper: a
// process that leaves its group and loses its parent (a daemon, a double fork) comes back to the
// check instead of to init, so it stays below the check until the check ends it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace race::descendants {

// Makes this process the reaper of its orphaned descendants. Not inherited by a forked child.
void become_subreaper();

// A SIGCHLD inherited as ignored (or with SA_NOCLDWAIT) makes the system reap every child at
// once, and every wait for one then fails with ECHILD: back to the default.
void keep_children_waitable();

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    bool zombie = false;  // ended, waiting for its parent to reap it
};

// Every process below this one, children and theirs; empty when /proc cannot be read.
std::vector<Process> below_this_process();

// Whether `pid` is below this process now.
bool is_below_this_process(pid_t pid);

// The environment a process was started with, its entries as /proc gives them.
class Environment {
  public:
    explicit Environment(std::string entries) : entries_(std::move(entries)) {}
    // Whether an entry has a value that is `directory` or a path inside it.
    bool points_into(const std::filesystem::path& directory) const;

  private:
    std::string entries_;  // "NAME=value", each ended by a NUL
};

// The environment of `pid`, empty once it is gone or when it is not ours to look at. Nothing
// while it is between two programs: an exec that has not yet laid out the new program's
// environment shows none at all, for a moment.
std::optional<Environment> environment_of(pid_t pid);

// A pipe, named by its inode: both of its ends show as "pipe:[<inode>]" in /proc.
using PipeId = ino_t;
std::optional<PipeId> pipe_id(int fd);

// Whether one of the open descriptors of `pid` is one of `pipes`.
bool holds_any_pipe(pid_t pid, std::span<const PipeId> pipes);

// Sends SIGKILL to `pid` if `still_wanted(pid)` holds once the number is pinned to one process
// (a pidfd), so that a process that took the number meanwhile is never hit. True when sent.
bool kill_if(pid_t pid, const std::function<bool(pid_t)>& still_wanted);

// Reaps `child`, a child of this process that has ended; never blocks.
void reap_ended_child(pid_t child);

}  // namespace race::descendants
