/*
 * Finds the listener's session id in its info.json, waits out the race in bounded polls and counts
 * how often the token turned up. A step of read_session_id that yields nothing fails through
 * testrun::expect, while the waits simply return at their deadline, so a caller learns the outcome
 * from what it reads afterwards.
 */
#include "tests/stream_hook_race/scenario.hpp"

#include <optional>
#include <thread>

#include "runner/failure/checks.hpp"
#include "tests/stream_hook_race/fd.hpp"
#include "tests/stream_hook_race/json_text.hpp"

namespace race {

namespace {

std::optional<std::string> session_id_member(const nlohmann::json& info) {
    if (!info.is_object()) {
        return std::nullopt;
    }
    const auto member = info.find("session_id");
    // A number or null under session_id counts as missing too, since get<std::string>() would
    // throw on it.
    if (member == info.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

}  // namespace

std::filesystem::path info_path(const std::filesystem::path& home, const std::string& listener_id) {
    return home / ".kdx" / "vaskden" / listener_id / "info.json";
}

std::string read_session_id(const std::filesystem::path& info_file) {
    const std::string text = testrun::expect(read_utf8_file(info_file), "info.json missing");
    const nlohmann::json info = testrun::expect(parse_json(text), "info.json parse");
    return testrun::expect(session_id_member(info), "session_id field missing");
}

void wait_for_delivery(const StreamCollector& stream, std::string_view hook_output,
                       std::string_view token) {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryWindow;
    while (std::chrono::steady_clock::now() < deadline) {
        // snapshot() hands back a copy, so the search runs without holding the lock the reader
        // needs to append.
        if (stream.snapshot().find(token) != std::string::npos ||
            hook_output.find(token) != std::string_view::npos) {
            return;
        }
        std::this_thread::sleep_for(kDeliveryPollInterval);
    }
}

void wait_for_exit(ChildProcess& listener) {
    const auto deadline = std::chrono::steady_clock::now() + kExitWindow;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = listener.try_wait();
        // An empty result means the query failed; a result holding an empty optional means the
        // listener still runs.
        if (!state || state->has_value()) {
            return;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
}

void terminate_and_reap(ChildProcess& listener) {
    (void)listener.kill();
    (void)listener.wait();
}

std::size_t count_occurrences(std::string_view text, std::string_view token) {
    // An empty token matches everywhere and has no length to step over, so the loop below would
    // never end.
    if (token.empty()) {
        return 0;
    }
    std::size_t count = 0;
    // The search resumes behind each match: "aa" in "aaaa" is found at 0 and 2, which gives 2, not
    // 3.
    for (auto at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
        ++count;
    }
    return count;
}

}  // namespace race
