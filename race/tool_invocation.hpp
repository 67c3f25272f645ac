#pragma once
// The only ways the check starts the tool: the listener, a send, a hook check and a stop, each
// confined to the isolated home through HOME, USERPROFILE and KDX_HOME.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "race/process.hpp"

namespace race {

using namespace std::chrono_literals;

// How long `send` and `hook-check` may run: past it, the command is killed with its group and
// whatever holds its output, and the test fails. A stop is given the listener's exit window, and
// is ignored either way. A command that has ended is not waited for beyond kOutputGrace, however
// long something it started holds its output.
inline constexpr auto kCommandBound = 30s;
inline constexpr auto kStopBound = 12s;

// "<prefix>_<pid>_<nanoseconds since the Unix epoch>", the count 0 for a clock before the
// epoch. Names made by one process differ by their time.
std::string unique_name(std::string_view prefix);
std::string unique_name(std::string_view prefix, std::uint32_t pid,
                        std::chrono::system_clock::time_point now);

// HOME and USERPROFILE set to the home, KDX_HOME to the home joined with `.kdx`.
std::vector<EnvPair> isolated_environment(const std::filesystem::path& home);

// Starts the tool with the isolated environment and then `extra_environment`, standard input
// inherited and both outputs piped.
Expected<ChildProcess, IoError> spawn_tool(const std::filesystem::path& home,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<EnvPair>& extra_environment);

// The arguments that start a listener for `listener_id`.
std::vector<std::string> listener_arguments(const std::string& listener_id);

// {"session_id":<the id as a JSON string>}, with no line end.
std::string hook_payload(std::string_view session_id);

struct HookCheckResult {
    std::string output;  // standard output, invalid UTF-8 replaced by U+FFFD
    int code = kNoExitCode;
};

// Runs `hook-check` with VASK_SESSION_ID and the payload naming the session; failures to
// start, feed or complete it, or a run past kCommandBound, fail the test.
HookCheckResult run_hook_check(const std::filesystem::path& home, std::string_view session_id);

// Sends `body` and a line end to the listener and waits for the send to end; failures to
// start, feed or complete it, or a run past kCommandBound, fail the test. The exit code is the
// caller's to check.
CompletedOutput send_message(const std::filesystem::path& home, const std::string& listener_id,
                             std::string_view body);

// Asks the listener to end and waits for that command; nothing about it can fail the test.
void stop_listener(const std::filesystem::path& home, const std::string& listener_id);

}  // namespace race
