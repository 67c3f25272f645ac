// The three ways the runner reads a variable, through the system's own calls: a value that is not
// valid UTF-16 is absent as text, shown with U+FFFD where it must be read whatever it holds, and
// kept unit for unit as a path.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "runner/settings/env_variables.hpp"
#include "testrun/testrun.hpp"

TR_TEST(windows_variable_that_is_not_utf16_is_read_as_text_value_and_path) {
    const wchar_t* const name = L"TESTRUN_ENVIRONMENT_TEST_PATH";
    const std::wstring unpaired_surrogate = {L'C', L':', L'\\', L'd', 0xD800, L'\\', L'f'};
    TR_CHECK_NE(SetEnvironmentVariableW(name, unpaired_surrogate.c_str()), 0);
    const std::optional<std::string> text = testrun::env_text("TESTRUN_ENVIRONMENT_TEST_PATH");
    const std::optional<std::string> value =
        testrun::env_unchecked("TESTRUN_ENVIRONMENT_TEST_PATH");
    const std::optional<std::filesystem::path> path =
        testrun::env_path("TESTRUN_ENVIRONMENT_TEST_PATH");
    SetEnvironmentVariableW(name, nullptr);
    TR_CHECK_EQ(text, std::optional<std::string>());
    TR_CHECK_EQ(value, std::optional<std::string>("C:\\d\uFFFD\\f"));
    TR_CHECK(path.has_value() && path->native() == unpaired_surrogate);

    TR_CHECK_EQ(testrun::env_unchecked("TESTRUN_ENVIRONMENT_TEST_PATH"),
                std::optional<std::string>());
    TR_CHECK(!testrun::env_path("TESTRUN_ENVIRONMENT_TEST_PATH").has_value());
}
