#pragma once
// Writing whole texts to file descriptors: interrupted and partial writes are retried, and a
// pipe whose reader is gone gives an EPIPE error instead of ending the process by SIGPIPE.

#include <string_view>

#include "runner/failure/expected.hpp"
#include "runner/failure/io_error.hpp"

namespace testrun {

Expected<void, IoError> write_all_fd(int fd, std::string_view bytes);

}  // namespace testrun
