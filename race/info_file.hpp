#pragma once
// The listener's announcement, `info.json`: where it is and the session id it names.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace race {

// <home>/.kdx/vaskden/<listener id>/info.json
std::filesystem::path info_path(const std::filesystem::path& home, const std::string& listener_id);

// The string member `session_id` of a JSON object; nothing for any other document.
std::optional<std::string> session_id_member(const nlohmann::json& info);

// The session id in `info.json`, the file read once; a file that is missing, not UTF-8 or not
// JSON, or that names no session, fails the test.
std::string read_session_id(const std::filesystem::path& info_file);

}  // namespace race
