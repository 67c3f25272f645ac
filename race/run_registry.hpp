#pragma once
// What a run leaves behind, cleaned up however the run ends. Every process group the check
// starts and every isolated home it creates is registered here while it exists. The check is the
// subreaper of what its tools start, so a process that left its group still ends up below the
// check: it is ended with the run whose home its environment points into. SIGINT, SIGTERM and
// SIGHUP kill the registered groups and every process below the check, remove the registered
// homes and end the process by that same signal, so a shell or CI sees the usual status; when
// the check is killed outright, a guardian process kills the groups (the homes stay).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>

#include "race/descendants.hpp"

namespace race {

namespace run_registry {

// How long the clean-up waits for killed processes to be gone.
inline constexpr std::chrono::seconds kProcessEndBound{2};

// Held while a process is started or a home is created, and registered: an interruption then
// either sees it, or comes first and keeps it from being made at all. Once a signal has come,
// taking a hold never returns: the clean-up owns the registry until the process ends.
class Hold {
  public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

void add_group(const Hold& held, pid_t group);
// The group has been killed or has ended. Called before its leader is reaped, so that its
// number cannot yet belong to anyone else, and under the hold that the leader is then reaped
// under, so that no sweep reaps it first.
void remove_group(const Hold& held, pid_t group);

void add_home(const Hold& held, const std::filesystem::path& home);
void remove_home(const std::filesystem::path& home);

// Ends and reaps every process below the check that belongs to the run of `home`: those whose
// environment points into it, and the check's own children that no handle owns and whose
// environment points into no registered home (a stray that shed its environment). Gives up on
// what is still alive after kProcessEndBound.
void end_processes_of_home(const std::filesystem::path& home) noexcept;

// Ends every process below the check that holds one of `pipes` open, the same way.
void end_pipe_holders(std::span<const descendants::PipeId> pipes) noexcept;

}  // namespace run_registry

// Removes a directory tree, also when the process has no descriptor left. A process that was
// killed a moment ago may still finish a file operation, so a tree that reappears is removed
// again, for a short while.
void remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace race
