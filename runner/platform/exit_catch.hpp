#pragma once
// Catching a call of exit or quick_exit while tests run: the run then reports it as its test's
// failure and the process ends with the failure status (runner/platform/crash_signals.hpp says
// how). On POSIX systems the program carries exit and quick_exit of its own, in front of the C
// library's: the program's calls and those of the libraries it loads come here first, before any
// exit handler has run, and go on to the C library's when no run is under way. On Windows an
// exit handler catches exit, without its status. _exit and _Exit end the process without a word
// to anyone; they stay out of reach.

namespace testrun::platform {

// Makes sure the stand-ins are in the program, and finds the C library's own functions while
// finding them is still safe. Called when a run starts watching for crashes.
void arm_exit_catch() noexcept;

}  // namespace testrun::platform
