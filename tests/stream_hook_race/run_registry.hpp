#pragma once
// What a run leaves behind, cleaned up however the run ends. Every process group the check
// starts and every isolated home it creates is registered here while it exists. SIGINT,
// SIGTERM and SIGHUP then kill the registered groups, remove the registered homes and end the
// process by that same signal, so a shell or CI sees the usual status; when the check is killed
// outright, a guardian process kills the groups (the homes stay).

#include <sys/types.h>

#include <filesystem>
#include <mutex>

namespace race {

namespace run_registry {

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
// The group has been killed or has ended; called before its leader is reaped, so that its
// number cannot yet belong to anyone else.
void remove_group(pid_t group);

void add_home(const Hold& held, const std::filesystem::path& home);
void remove_home(const std::filesystem::path& home);

}  // namespace run_registry

// Removes a directory tree. A process that was killed a moment ago may still finish a
// file operation, so a tree that reappears is removed again, for a short while.
void remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace race
