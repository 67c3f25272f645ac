/*
 * Fills a fresh temporary directory with a host directory, its settings and a live-agent registry,
 * and hands ownership of it to the caller.
 */
#include "tests/stream_hook_race/isolated_home.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runner/failure/checks.hpp"
#include "tests/stream_hook_race/fd.hpp"
#include "tests/stream_hook_race/json_text.hpp"
#include "tests/stream_hook_race/tool_path.hpp"

namespace race {

namespace {

Expected<void, IoError> make_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return testrun::Unexpected(IoError::from_errno(error.value()));
    }
    return {};
}

}  // namespace

std::string host_settings_json(std::string_view tool_path) {
    std::string forward(tool_path);
    // A path such as C:\bin\vask becomes C:/bin/vask. The " live" suffix is added before quoting,
    // so it lands inside the JSON string.
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return R"({"env":{"VASK":)" + json_string_literal(forward) + R"(,"LIVE":)" +
           json_string_literal(forward + " live") + R"(},"hooks":{}})";
}

TempDir make_isolated_home() {
    TempDir home = testrun::unwrap(TempDir::create());
    const std::filesystem::path host = home.path() / kHostDirectory;
    // Comes before the writes because opening a file with O_CREAT makes the file but not its
    // parent directories.
    testrun::unwrap(make_directories(host));
    testrun::unwrap(
        write_whole_file(host / "settings.json", host_settings_json(tool_path().string())));
    testrun::unwrap(write_whole_file(host / "LIVE_AGENT_IDS.json", kLiveAgentRegistry));
    return home;
}

}  // namespace race
