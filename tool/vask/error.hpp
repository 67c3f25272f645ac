#pragma once
// The one way a vask command reports a refusal: an exception that carries the message for
// standard error and the exit status.

#include <stdexcept>
#include <string>

namespace vask {

inline constexpr int exit_failure = 1;  // the request was understood but could not be carried out
inline constexpr int exit_usage = 2;    // the request itself is malformed

class ToolError : public std::runtime_error {
  public:
    ToolError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

[[noreturn]] inline void fail(const std::string& message) {
    throw ToolError(exit_failure, message);
}

[[noreturn]] inline void fail_usage(const std::string& message) {
    throw ToolError(exit_usage, message);
}

// "what: strerror(err)", for failures of system calls.
std::string system_message(const std::string& what, int err);

}  // namespace vask
