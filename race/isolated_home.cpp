#include "race/isolated_home.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "race/fd.hpp"
#include "race/json_text.hpp"
#include "race/tool_path.hpp"
#include "testrun/checks.hpp"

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

Expected<void, IoError> lay_out_host_files(const std::filesystem::path& home) {
    const std::filesystem::path host = home / kHostDirectory;
    if (auto made = make_directories(host); !made) {
        return made;
    }
    if (auto written =
            write_whole_file(host / "settings.json", host_settings_json(tool_path().string()));
        !written) {
        return written;
    }
    return write_whole_file(host / "LIVE_AGENT_IDS.json", kLiveAgentRegistry);
}

}  // namespace

std::string host_settings_json(std::string_view tool_path) {
    std::string forward(tool_path);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return R"({"env":{"VASK":)" + json_string_literal(forward) + R"(,"LIVE":)" +
           json_string_literal(forward + " live") + R"(},"hooks":{}})";
}

TempDir make_isolated_home() {
    // Made whole under one hold of the run's registry: an interruption then removes all of the
    // home or finds none, and never races this thread making it again. The failures come after
    // the hold, since failing releases the home, which takes a hold of its own.
    std::optional<Expected<TempDir, IoError>> created;
    Expected<void, IoError> laid_out;
    {
        const run_registry::Hold held;
        created.emplace(TempDir::create(held));
        if (*created) {
            laid_out = lay_out_host_files((*created)->path());
        }
    }
    TempDir home = testrun::unwrap(std::move(*created));
    testrun::unwrap(std::move(laid_out));
    return home;
}

}  // namespace race
