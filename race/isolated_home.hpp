#pragma once
// The isolated home: a fresh temporary directory that every tool process of a run takes as its
// user home, holding the agent host's settings and an empty live agent registry.

#include <string>
#include <string_view>

#include "race/temp_dir.hpp"

namespace race {

inline constexpr std::string_view kHostDirectory = ".mirel";
inline constexpr std::string_view kLiveAgentRegistry = R"({"ids":[],"last_used":""})";

// One line, no whitespace, no final line end:
// {"env":{"VASK":"<p>","LIVE":"<p> live"},"hooks":{}} with p the tool path, backslashes
// turned into slashes.
std::string host_settings_json(std::string_view tool_path);

// Creates the home with `.mirel/settings.json` and `.mirel/LIVE_AGENT_IDS.json` complete; any
// failure fails the test with the operating system's error.
TempDir make_isolated_home();

}  // namespace race
