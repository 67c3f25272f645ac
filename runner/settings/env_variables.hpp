#pragma once
// The runner's environment variables, and reading them: a variable whose value is not valid
// UTF-8 text counts as absent everywhere. The variables of a distributed test engine
// (engine_settings.hpp) are not the runner's: they are read as the system holds them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testrun {

inline constexpr const char* kUnstableVar = "TESTRUN_UNSTABLE";
inline constexpr const char* kNoCaptureVar = "TESTRUN_NOCAPTURE";
inline constexpr const char* kShuffleVar = "TESTRUN_SHUFFLE";
inline constexpr const char* kShuffleSeedVar = "TESTRUN_SHUFFLE_SEED";
inline constexpr const char* kThreadsVar = "TESTRUN_THREADS";
inline constexpr const char* kTimeUnitVar = "TESTRUN_TIME_UNIT";
inline constexpr const char* kTimeIntegrationVar = "TESTRUN_TIME_INTEGRATION";
inline constexpr const char* kTimeDocVar = "TESTRUN_TIME_DOC";
inline constexpr const char* kBacktraceVar = "TESTRUN_BACKTRACE";
inline constexpr const char* kMinStackVar = "TESTRUN_MIN_STACK";
inline constexpr const char* kTestTimeoutVar = "TESTRUN_TEST_TIMEOUT";
inline constexpr const char* kCaptureLimitVar = "TESTRUN_CAPTURE_LIMIT";

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// Where settings are read from: `env_text` in a program, a fixed table in tests and fuzzing, so
// that nothing needs to change the process's own environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The variable's value whenever it is set, valid UTF-8 or not (on Windows an unpaired surrogate
// turns into U+FFFD): for a setting that refuses a value it cannot read instead of ignoring it.
std::optional<std::string> env_unchecked(const char* name);

// The variable's value as a path, as the system holds it: a file name need not be text.
std::optional<std::filesystem::path> env_path(const char* name);

using PathLookup = std::function<std::optional<std::filesystem::path>(const char* name)>;

}  // namespace testrun
