/*
 * Locates the listener's info.json and takes the session id out of it. read_session_id goes
 * through reading, parsing and member lookup in that order, each with its own failure text, so a
 * failed test shows which step stopped it.
 */
#include "race/info_file.hpp"

#include <optional>
#include <string>
#include "race/fd.hpp"
#include "race/json_text.hpp"
#include "testrun/checks.hpp"

namespace race {

std::filesystem::path info_path(const std::filesystem::path& home, const std::string& listener_id) {
    return home / ".kdx" / "vaskden" / listener_id / "info.json";
}

std::optional<std::string> session_id_member(const nlohmann::json& info) {
    if (!info.is_object()) {
        return std::nullopt;
    }
    const auto member = info.find("session_id");
    // The type is tested first because get<std::string>() throws on a number or null.
    if (member == info.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

std::string read_session_id(const std::filesystem::path& info_file) {
    const std::string text = testrun::expect(read_utf8_file(info_file), "info.json missing");
    const nlohmann::json info = testrun::expect(parse_json(text), "info.json parse");
    return testrun::expect(session_id_member(info), "session_id field missing");
}

}  // namespace race
