#pragma once
// Ending the process at once, where nothing more can be done safely: no handler runs, no buffer
// is flushed. POSIX systems end it by SIGABRT; Windows by a fast fail, whose status is
// 0xC0000409.

namespace testrun::platform {

[[noreturn]] void fast_fail() noexcept;

}  // namespace testrun::platform
