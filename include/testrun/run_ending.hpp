#pragma once
// Whether the process is on its way to its end: the runner has taken an ending of the run (a
// signal such as SIGINT or SIGTERM, a crash, an exit, a test past its timeout) and is closing
// its reports, after which it ends the process. For code that cleans up after itself on such a signal with a
// handler of its own: an ending that came before that handler was in place goes on without it.
// Installing the handler first and asking this afterwards leaves no moment in between.

namespace testrun {

bool process_is_ending() noexcept;

}  // namespace testrun
