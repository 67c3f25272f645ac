#pragma once
// Ending the process at once. A fast fail is for where nothing more can be done safely: no
// handler runs, no buffer is flushed; POSIX systems end it by SIGABRT, Windows by a fast fail,
// whose status is 0xC0000409.

namespace testrun::platform {

[[noreturn]] void fast_fail() noexcept;

// Ends the process with `status` after a report the runner wrote itself, while tests may still
// run: no exit handler runs (one could wait for a test that never ends, or free what a running
// test uses), and the C streams are flushed only where no other thread holds them.
[[noreturn]] void end_process_now(int status) noexcept;

}  // namespace testrun::platform
