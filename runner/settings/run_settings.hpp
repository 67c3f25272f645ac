#pragma once
// What the command line and the runner's environment settle for one process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/settings/engine_settings.hpp"
#include "runner/settings/env_variables.hpp"
#include "runner/settings/test_timeout.hpp"
#include "runner/settings/timing.hpp"
#include "testrun/expected.hpp"

namespace testrun {

enum class IgnoredMode { Normal, Include, Only };
enum class ReportFormat { Pretty, Terse, Json, Junit };
enum class ColorChoice { Auto, Always, Never };

struct RunSettings {
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::Normal;
    bool exclude_should_panic = false;
    bool tests_enabled = true;
    bool bench = false;
    bool force_run_in_process = false;
    bool fail_fast = false;
    std::optional<std::filesystem::path> logfile;
    bool no_capture = false;
    std::optional<std::size_t> test_threads;
    ColorChoice color = ColorChoice::Auto;
    ReportFormat format = ReportFormat::Pretty;
    bool show_output = false;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<TestTimeOptions> timing;
    // --test-timeout, else TESTRUN_TEST_TIMEOUT: how long a test may run before the run ends.
    std::optional<Timeout> test_timeout;
    // TESTRUN_CAPTURE_LIMIT: how many bytes of a test's output its capture keeps (0: all).
    // Absent: the captures' own default.
    std::optional<std::size_t> capture_limit;
    // Not from the command line: the engine's shard variables (engine_settings.hpp), set by the
    // entry after parsing. Absent: every selected test.
    std::optional<Shard> shard;
};

// The run's thread count: --test-threads, else TESTRUN_THREADS (read now; a value that is not a
// positive number fails on this thread), else the number of logical processors, at least 1.
std::size_t resolve_thread_count(const RunSettings& settings, const EnvLookup& env = env_text);

// A threads-variable value as a positive count, or the failure message that names `variable`.
Expected<std::size_t, std::string> parse_thread_count_variable(std::string_view variable,
                                                               std::string_view value);

}  // namespace testrun
