#pragma once
// The operating system's error numbers: errno values on POSIX systems, system error codes (the
// thread's last error) on Windows. IoError takes its kinds and system messages from here.

#include <string>

#include "testrun/io_error.hpp"

namespace testrun::platform {

// The number the calling thread's last failed system call left behind.
int last_os_error_code() noexcept;

// The kind `code` belongs to; Uncategorized when no kind fits.
IoErrorKind kind_of_os_error(int code) noexcept;

// The system's own text for `code`, without trailing line breaks.
std::string os_error_message(int code);

}  // namespace testrun::platform
