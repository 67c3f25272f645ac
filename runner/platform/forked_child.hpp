#pragma once
// A process forked from the program while it runs tests (a test, or code under test, that calls
// fork) is a copy of the one thread that forked. It may go on through the test's code, but never
// through the runner's: other threads may have held the runner's locks at the fork, and the
// reports belong to the parent. So the boundaries of a test, of an environment's set-up and
// tear-down and of a table's cases end a forked child at once (end_forked_child), and a crash
// in one is told by the child itself, in one line, before it ends by the signal. Windows has no
// fork: nothing there is ever a forked child.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "runner/platform/fixed_text.hpp"

namespace testrun::platform {

// Starts noticing forks, once; later calls do nothing. The exit catch calls it when it is armed,
// before anything the runner guards can fork.
void notice_forks() noexcept;

// True in a process forked from this one since notice_forks (a child of a child too). A load:
// cheap enough for every test's end.
bool in_forked_child() noexcept;

// Ends a forked child without running anything of the parent's: no exit handler, no flush of the
// C streams (whose buffers hold the parent's output too). The status is 0, or the failure
// status (101) when what the child ran `failed`.
[[noreturn]] void end_forked_child(bool failed) noexcept;

// At a boundary where the runner takes over again: a forked child ends there.
inline void end_if_forked_child(bool failed) noexcept {
    if (in_forked_child()) {
        end_forked_child(failed);
    }
}

// The name of the test that runs on the calling thread, for as long as the note lives, so that a
// child forked from it, or from a thread it started, can tell which test it came from. `name`
// must outlive the note. Costs a few stores.
class ForkNote {
  public:
    ForkNote(std::uint64_t test_mark, std::string_view name) noexcept;
    ~ForkNote();
    ForkNote(const ForkNote&) = delete;
    ForkNote& operator=(const ForkNote&) = delete;

  private:
    std::uint64_t mark_;
};

// Makes `lock` free in every child forked from now on, as the C library does with its allocator's
// locks: it is taken before each fork and let go after it, in the parent and in the child. For
// the few locks of the runner that a child needs on its way to its end (the failure reporter's),
// held only briefly: a fork waits for them. At most four.
void hold_across_forks(std::mutex& lock) noexcept;

// "forked child {pid} of test {name}" for the calling thread's test, or "forked child {pid}"
// when no note names it. Safe in a signal handler.
void add_forked_child(FixedText& text, std::uint64_t test_mark) noexcept;

}  // namespace testrun::platform
