#pragma once
// A thread that writes a whole report can keep SIGPIPE blocked for as long as it writes, instead
// of blocking and unblocking it around every write (write_all_fd does that on any other thread).
// The threads it starts meanwhile begin with the mask it had before, so that tests see the
// program's own signal mask and SIGPIPE's own disposition. Only SIGPIPE is held: the signals of
// faults and crashes stay as they are. On Windows, which has no SIGPIPE, these do nothing.

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace testrun::platform {

class PipeSignalHold {
  public:
    // Blocks SIGPIPE on the calling thread, unless it is held there already.
    PipeSignalHold() noexcept;
    // Gives the thread back the mask it had before, with any SIGPIPE its own writes raised
    // already taken back.
    ~PipeSignalHold();
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

    // For code that must meet SIGPIPE as the program would without the hold (a test run on the
    // holding thread itself): the mask from before the hold while alive, the hold again after.
    class Lift {
      public:
        Lift() noexcept;
        ~Lift();
        Lift(const Lift&) = delete;
        Lift& operator=(const Lift&) = delete;

      private:
        bool lifted_ = false;
    };

  private:
    bool holding_ = false;
};

#if !defined(_WIN32)
// The mask the calling thread had before its hold, for the threads it starts; null without one.
const sigset_t* mask_before_pipe_signal_hold() noexcept;
#endif

}  // namespace testrun::platform
