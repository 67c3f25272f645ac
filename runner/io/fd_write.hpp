#pragma once
// Whole writes are a platform service now (runner/platform/fd_write.hpp). This header keeps the
// names where the race check's sources look for them.

#include "runner/platform/fd_write.hpp"

namespace testrun {

using platform::flush_stdio;
using platform::wait_until_writable;
using platform::write_all_fd;

}  // namespace testrun
