#pragma once
// The streaming listener: `vask poll <id> listen [--setup] [--pulse-interval <ms>]`.

#include <string>

namespace vask {

struct ListenOptions {
    std::string listener_id;
    int pulse_interval_ms = 1000;
    bool setup = false;  // create the data home and vaskden/ when they are missing
};

// Runs until a stop (SIGTERM, SIGINT or SIGHUP) or until nobody reads standard output any more;
// returns the exit status. Fails (ToolError) when it cannot start.
int run_listener(const ListenOptions& options);

}  // namespace vask
