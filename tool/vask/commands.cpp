#include "tool/vask/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool/vask/den.hpp"
#include "tool/vask/error.hpp"
#include "tool/vask/fdio.hpp"
#include "tool/vask/mailbox.hpp"
#include "tool/vask/names.hpp"
#include "tool/vask/process.hpp"

namespace vask {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_payload_bytes = 64 * 1024;
// How long `stop` waits for the listener's end; a listener that has not ended by then is left
// to whoever started it.
constexpr auto stop_wait = std::chrono::seconds(5);
constexpr auto stop_poll_interval = std::chrono::milliseconds(2);
// Between two looks at the lock and the process table when the system tells of the listener's
// end itself: the look that follows the end comes at once, this is only a bound.
constexpr auto stop_look_interval = std::chrono::milliseconds(100);

std::string read_standard_input(std::size_t limit, const std::string& what) {
    ReadResult input = read_to_end(STDIN_FILENO, limit);
    if (input.error != 0) {
        fail_usage(system_message("cannot read the " + what + " from standard input", input.error));
    }
    if (input.too_large) {
        fail_usage("the " + what + " is longer than " + std::to_string(limit) + " bytes");
    }
    return std::move(input.bytes);
}

// A running listener whose info.json is still there: it will look at its inbox at least once
// more (a stopping listener removes info.json before its last round).
bool accepts_messages(const Den& den, const std::string& listener_id) {
    return running_listener(den, listener_id).has_value() && fs::exists(den.info_path(listener_id));
}

// The session id both the environment and the payload name; fails when they do not agree.
std::string session_of_hook() {
    // The payload is read first, whatever else is wrong, so that the host's write of it never
    // meets a closed pipe.
    const std::string payload = read_standard_input(max_payload_bytes, "hook payload");
    const char* from_environment = std::getenv("VASK_SESSION_ID");
    if (from_environment == nullptr) {
        fail_usage("VASK_SESSION_ID is not set");
    }
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    if (document.is_discarded()) {
        fail_usage("the hook payload is not JSON");
    }
    if (!document.is_object() || !document.contains("session_id") ||
        !document["session_id"].is_string()) {
        fail_usage("the hook payload has no string member session_id");
    }
    const std::string session_id = document["session_id"].get<std::string>();
    if (session_id != from_environment) {
        fail_usage("the payload's session_id differs from VASK_SESSION_ID");
    }
    require_valid_name("session id", session_id);
    return session_id;
}

// The listener id of `session_id`, checked against that listener's info.json where it exists:
// a map entry that a crashed listener left behind must not reach a later listener of that id.
std::optional<std::string> listener_of_session(const Den& den, const std::string& session_id) {
    const ReadResult entry = read_file(den.session_path(session_id), max_name_length);
    if (entry.error != 0 || entry.too_large || !is_valid_name(entry.bytes)) {
        return std::nullopt;
    }
    const ReadResult info = read_file(den.info_path(entry.bytes), max_payload_bytes);
    if (info.error == 0 && !info.too_large) {
        const auto document = nlohmann::json::parse(info.bytes, nullptr, false);
        if (document.is_object() && document.contains("session_id") &&
            document["session_id"] != session_id) {
            return std::nullopt;
        }
    }
    return entry.bytes;
}

void deliver_for_hook() {
    const std::string session_id = session_of_hook();
    const Den den = Den::from_environment();
    const std::optional<std::string> listener_id = listener_of_session(den, session_id);
    if (!listener_id) {
        fail("no listener has session " + session_id);
    }
    ::signal(SIGPIPE, SIG_IGN);
    claim_and_deliver(den, *listener_id, claimer_name("hook"), [](const Message& message) {
        return write_all(STDOUT_FILENO, delivery_line(message)) == 0;
    });
}

}  // namespace

int send_message(const std::string& listener_id, const std::string& sender) {
    require_valid_name("listener id", listener_id);
    require_valid_name("sender", sender);
    const std::string body = body_from_input(read_standard_input(max_body_bytes + 1, "message"));
    const Den den = Den::from_environment();
    if (!accepts_messages(den, listener_id)) {
        fail("no listener with id " + listener_id + " is running");
    }
    const std::string entry = publish(den, listener_id, Message{sender, body});
    // The listener may have begun to retire while the message was being published. If it no
    // longer accepts messages, take the message back unless a deliverer has already taken it.
    if (!accepts_messages(den, listener_id) && withdraw(den, listener_id, entry)) {
        fail("listener " + listener_id + " ended before it took the message");
    }
    return 0;
}

int hook_check() {
    try {
        deliver_for_hook();
    } catch (const std::exception& error) {
        std::cerr << "vask hook-check: " << error.what() << "\n";
    }
    return 0;
}

int stop_listener(const std::string& listener_id) {
    require_valid_name("listener id", listener_id);
    const Den den = Den::from_environment();
    const std::optional<pid_t> pid = running_listener(den, listener_id);
    if (!pid) {
        fail("no listener with id " + listener_id + " is running");
    }
    // Opened before the identity is taken: should the listener end and its pid be taken by
    // another process in between, the identity no longer matches and nothing is waited for.
    const ProcessEnd end(*pid);
    const ProcessIdentity listener = identify_process(*pid);
    if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH) {
        fail(system_message("cannot signal listener " + listener_id, errno));
    }
    // The lock goes when the listener's descriptors close at its exit; the process may still run
    // its last steps for a moment after that, so its end is asked of the process table as well.
    const auto deadline = std::chrono::steady_clock::now() + stop_wait;
    while (running_listener(den, listener_id) == pid || !has_ended(listener)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            fail("listener " + listener_id + " did not end within 5 s");
        }
        if (!end.wait_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                        stop_look_interval))) {
            std::this_thread::sleep_for(stop_poll_interval);
        }
    }
    return 0;
}

}  // namespace vask
