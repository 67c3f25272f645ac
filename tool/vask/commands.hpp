#pragma once
// The short-lived commands: send, hook-check and stop. Each returns the exit status or fails
// with a ToolError.

#include <string>

namespace vask {

// Reads one message body from standard input and publishes it for the running listener.
int send_message(const std::string& listener_id, const std::string& sender);

// Delivers the pending messages of the session named by VASK_SESSION_ID and the payload on
// standard input. Always returns 0: every problem is reported on standard error only.
int hook_check();

// Asks the running listener to end and waits until it has ended, at most 5 s.
int stop_listener(const std::string& listener_id);

}  // namespace vask
