#pragma once
// Standard output kept for a report that programs read: the report writes through a copy of
// descriptor 1 that nothing else knows of, and what anything else writes to descriptor 1 (C
// stdio, raw writes, forked children, the programs tests start) goes to standard error. Written
// with the whole writes of fd_write.hpp, whose sources hold it.

#include <optional>

namespace testrun::platform {

// Copies descriptor 1 to a new descriptor that programs started afterwards do not inherit, then
// points descriptor 1 at standard error, or at the null device when standard error is closed.
// Returns the copy; nothing, with descriptor 1 left as it was, when it cannot be copied (it is
// closed, say). On Windows the descriptors are the C runtime's, and the process's standard
// output handle follows descriptor 1.
std::optional<int> divert_stdout() noexcept;

// Copies descriptor 1 to a new descriptor that programs started afterwards do not inherit, and
// leaves descriptor 1 as it is: the copy leads where standard output led at this moment, whatever
// is done to descriptor 1 later. Nothing when it cannot be copied.
std::optional<int> copy_stdout() noexcept;

}  // namespace testrun::platform
