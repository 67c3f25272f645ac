/*
 * Builds the arguments, environment and standard input of each tool command and starts it through
 * one common function. The hook check and the send follow the same course: fix a deadline, start
 * the tool with piped input, write the input, close it, then wait for the end. Their failures go
 * to the test checks, while spawn_tool hands a start error to its caller and the stop discards its
 * result.
 */
#include "race/tool_invocation.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>
#include "race/json_text.hpp"
#include "race/tool_path.hpp"
#include "testrun/checks.hpp"
#include "testrun/expected.hpp"
#include "testrun/failure.hpp"
#include "testrun/io_error.hpp"
#include "testrun/utf8.hpp"

namespace race {

namespace {

Expected<ChildProcess, IoError> start_tool(const std::filesystem::path& home,
                                           std::vector<std::string> arguments,
                                           const std::vector<EnvPair>& extra_environment,
                                           StdinMode stdin_mode) {
    SpawnRequest request{tool_path(), std::move(arguments), isolated_environment(home), stdin_mode};
    // The isolated pairs come first and the caller's follow in the order given; nothing here drops
    // a name that is given twice.
    request.environment.insert(request.environment.end(), extra_environment.begin(),
                               extra_environment.end());
    return spawn(request);
}

// Completes `child`, started with a deadline kCommandBound away; a command that is still running
// then fails the test, named. Any other failure to complete it fails with `wait_failed_text`.
CompletedOutput complete_in_time(ChildProcess& child, Deadline deadline, std::string_view command,
                                 std::string_view wait_failed_text) {
    auto completed = child.wait_with_output(deadline);
    // The error is inspected before the result is moved into expect below, because afterwards it
    // would be in a moved-from state.
    if (!completed && completed.error().kind() == testrun::IoErrorKind::TimedOut) {
        testrun::fail(
            fmt::format("{} did not end within {} s, so it was killed with its process group "
                        "and every process holding its output",
                        command, kCommandBound.count()));
    }
    return testrun::expect(std::move(completed), wait_failed_text);
}

// Measured on the steady clock, so setting the system time during a run neither shortens nor
// stretches a bound.
Deadline bound_from_now(std::chrono::seconds bound) {
    return std::chrono::steady_clock::now() + bound;
}

}  // namespace

std::string unique_name(std::string_view prefix, std::uint32_t pid,
                        std::chrono::system_clock::time_point now) {
    // The clock counts in signed 64-bit nanoseconds, so the count always fits in 64 bits.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // A negative count converted to unsigned would become a huge number, so a time before the
    // epoch gives 0.
    const std::uint64_t nanoseconds = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    // Prefix "s", pid 42 and a count of 1500 give "s_42_1500".
    return fmt::format("{}_{}_{}", prefix, pid, nanoseconds);
}

std::string unique_name(std::string_view prefix) {
    return unique_name(prefix, static_cast<std::uint32_t>(::getpid()),
                       std::chrono::system_clock::now());
}

std::vector<EnvPair> isolated_environment(const std::filesystem::path& home) {
    return {{"HOME", home.string()},
            {"USERPROFILE", home.string()},
            {"KDX_HOME", (home / ".kdx").string()}};
}

Expected<ChildProcess, IoError> spawn_tool(const std::filesystem::path& home,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<EnvPair>& extra_environment) {
    return start_tool(home, arguments, extra_environment, StdinMode::Inherit);
}

std::vector<std::string> listener_arguments(const std::string& listener_id) {
    return {"poll", listener_id, "listen", "--setup", "--pulse-interval", "10"};
}

std::string hook_payload(std::string_view session_id) {
    // The raw string has no quotes around the value because the literal brings its own: the id abc
    // gives {"session_id":"abc"}.
    return R"({"session_id":)" + json_string_literal(session_id) + "}";
}

HookCheckResult run_hook_check(const std::filesystem::path& home, std::string_view session_id) {
    // Taken before the start, so the time spent starting and feeding the command counts against
    // the 30 s.
    const Deadline deadline = bound_from_now(kCommandBound);
    ChildProcess hook = testrun::expect(
        start_tool(home, {"hook-check"}, {{"VASK_SESSION_ID", std::string(session_id)}},
                   StdinMode::Piped),
        "spawn hook-check failed");
    {
        // The descriptor lives only in this block, so the pipe is closed before the wait; a
        // command that reads its input to the end would otherwise go on waiting for more.
        const FileDescriptor input = testrun::unwrap(hook.take_stdin());
        testrun::unwrap(write_all(input.get(), hook_payload(session_id)));
    }
    const CompletedOutput completed =
        complete_in_time(hook, deadline, "hook-check", "wait hook-check failed");
    // The exit code is passed on without being judged, so a hook check that ends with an error
    // code still returns normally.
    return {testrun::utf8_lossy(completed.stdout_bytes), completed.exit_code};
}

CompletedOutput send_message(const std::filesystem::path& home, const std::string& listener_id,
                             std::string_view body) {
    const Deadline deadline = bound_from_now(kCommandBound);
    ChildProcess send =
        testrun::expect(start_tool(home, {"send", listener_id, "racesender"}, {}, StdinMode::Piped),
                        "spawn send failed");
    {
        // As in the hook check, leaving the block closes the input and lets the command see its
        // end before it is waited for.
        const FileDescriptor input = testrun::expect(send.take_stdin(), "deliver stdin missing");
        // The line end is added whatever the body holds: "hi" is sent as "hi\n", and a body that
        // already ends in a line feed is sent with two.
        testrun::expect(write_all(input.get(), std::string(body) + "\n"),
                        "write to deliver stdin failed");
    }
    return complete_in_time(send, deadline, "send", "wait send failed");
}

void stop_listener(const std::filesystem::path& home, const std::string& listener_id) {
    auto stop = start_tool(home, {"stop", listener_id}, {}, StdinMode::Null);
    // A stop that could not be started leaves nothing to wait for; otherwise the wait is bounded
    // by kStopBound and its outcome is dropped.
    if (stop) {
        (void)stop->wait_with_output(bound_from_now(kStopBound));
    }
}

}  // namespace race
