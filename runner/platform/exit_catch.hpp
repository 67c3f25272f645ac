#pragma once
// Catching a call of exit or quick_exit while tests run: the run then reports it as its test's
// failure and the process ends with the failure status (runner/platform/crash_signals.hpp says
// how). On POSIX systems the program carries exit and quick_exit of its own, in front of the C
// library's: the program's calls and those of the libraries it loads come here first, before any
// exit handler has run, and go on to the C library's when no run is under way. On Windows an
// exit handler catches exit, without its status. _exit and _Exit end the process without a word
// to anyone; they stay out of reach.
//
// Outside a run, exit and quick_exit are caught in stretches where the runner runs the program's
// own code before or after the tests (ExitStretch), and a process forked from the program exits
// as it likes (runner/platform/forked_child.hpp).

#include <optional>
#include <string_view>

#include "runner/platform/crash_signals.hpp"

namespace testrun::platform {

// Makes sure the stand-ins are in the program, and finds the C library's own functions while
// finding them is still safe; from then on, forks are noticed (runner/platform/forked_child).
// Called when a run starts watching for endings, and when an exit stretch begins.
void arm_exit_catch() noexcept;

// A stretch outside the tests in which the runner runs the program's code: a table's cases being
// made, an environment's set-up or tear-down. While it lasts, a call of exit or quick_exit (on
// the stretch's own thread, or on any thread while no run watches for endings) is told on
// standard error as "\n{place}, thread '{name}' ({id}) ended the process with exit({status})\n"
// and ends the process at once with the failure status; no exit handler runs. `place` says
// where, such as "while environment `Warehouse` (env.cpp:12) was set up". One stretch at a
// time: one begun while another lasts catches nothing.
class ExitStretch {
  public:
    explicit ExitStretch(std::string_view place) noexcept;
    ~ExitStretch();
    ExitStretch(const ExitStretch&) = delete;
    ExitStretch& operator=(const ExitStretch&) = delete;

  private:
    bool active_ = false;
};

// For respond_to_exit: the answer when a stretch takes the call, else nothing. `run_watching`
// tells whether a run's catcher watches for endings, which takes the calls of other threads.
std::optional<ExitResponse> respond_in_exit_stretch(EndingKind kind, std::optional<int> status,
                                                    bool run_watching) noexcept;

}  // namespace testrun::platform
