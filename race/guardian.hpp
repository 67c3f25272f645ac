#pragma once
// A small process of its own that ends the check's process groups when the check itself is
// killed outright (SIGKILL leaves no chance to clean up): it learns of every group the check
// starts and forgets, and when the check's end of their socket closes, it kills what is left.

#include <sys/types.h>

namespace race {

class Guardian {
  public:
    // Forks the guardian. Without one (the fork failed) watching does nothing.
    static Guardian start();

    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;
    Guardian(Guardian&& other) noexcept;
    Guardian& operator=(Guardian&&) = delete;
    // The socket stays open for the life of the process: its closing is the guardian's cue.
    ~Guardian() = default;

    void watch(pid_t group) const;
    void forget(pid_t group) const;

    // The guardian's process id; -1 without one.
    pid_t pid() const noexcept { return pid_; }

  private:
    Guardian(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
    void tell(int operation, pid_t group) const;

    int socket_ = -1;
    pid_t pid_ = -1;
};

}  // namespace race
