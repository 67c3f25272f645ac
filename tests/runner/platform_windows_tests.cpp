// The Windows services under the runner, seen through the system's own calls: thread names and
// ids, error numbers with their kinds and words, and variables that are not valid UTF-16.

#include <windows.h>

#include <optional>
#include <string>

#include "runner/platform/crash_signals.hpp"
#include "runner/settings/env_variables.hpp"
#include "testrun/io_error.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// What the system holds as the calling thread's description; nothing where it keeps none.
std::optional<std::wstring> thread_description() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Looked up at run time, so the program still starts where kernel32 does not export the
    // function; the pointer is then null. The step through void (*)() keeps compilers from warning
    // about a cast between unrelated function types.
    const auto get = reinterpret_cast<GetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetThreadDescription")));
    PWSTR text = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &text))) {
        return std::nullopt;
    }
    // The system allocates the text and leaves it to the caller to free, so it is copied before
    // LocalFree.
    std::wstring description(text);
    LocalFree(text);
    return description;
}

}  // namespace

TR_TEST(windows_worker_threads_carry_their_name_and_the_systems_id) {
    std::optional<std::wstring> description;
    std::uint64_t id = 0;
    DWORD system_id = 0;
    // The name has a letter outside ASCII, so a conversion that went byte by byte would show: 18
    // bytes of UTF-8 become 17 UTF-16 units. The body only records what it sees, and the checks
    // run on the test's thread.
    auto worker = testrun::spawn_thread("naïve_worker_name", testrun::kDefaultStackSize, [&] {
        description = thread_description();
        id = testrun::current_thread_id();
        system_id = GetCurrentThreadId();
    });
    // The join must come before the checks below: it ends the worker's writes to the three locals
    // captured by reference.
    TR_CHECK(!testrun::unwrap(std::move(worker)).join());
    TR_CHECK_EQ(id, static_cast<std::uint64_t>(system_id));
    TR_CHECK(description.has_value(), "the system keeps no thread description");
    TR_CHECK(*description == L"na\u00efve_worker_name", "description of {} units",
             description->size());
}

TR_TEST(windows_errors_carry_the_kind_and_the_systems_words) {
    // The directory is missing as well as the file, which gives error 3 (path not found) rather
    // than 2 (file not found); the kind is NotFound.
    const HANDLE file = CreateFileW(L"Z:\\no\\such\\directory\\file", GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    TR_CHECK_EQ(file, INVALID_HANDLE_VALUE);
    const testrun::IoError error = testrun::IoError::last_os_error();
    TR_CHECK_EQ(error.os_code(), std::optional<int>(ERROR_PATH_NOT_FOUND));
    TR_CHECK_EQ(error.kind(), testrun::IoErrorKind::NotFound, "{}", error.diagnostic());
    // The words come from the system, without the line break it ends them with.
    TR_CHECK_MATCHES(error.plain(), "^[^\r\n]+ \\(os error 3\\)$");
}

TR_TEST(windows_variable_that_is_not_utf16_counts_as_absent) {
    const wchar_t* const name = L"TESTRUN_PLATFORM_TEST_VALUE";
    // 0xD800 opens a surrogate pair, but 'b' cannot close it, so the value has no UTF-8 form.
    const wchar_t unpaired_surrogate[] = {L'a', 0xD800, L'b', 0};
    TR_CHECK_NE(SetEnvironmentVariableW(name, unpaired_surrogate), 0);
    const std::optional<std::string> broken = testrun::env_text("TESTRUN_PLATFORM_TEST_VALUE");
    TR_CHECK_NE(SetEnvironmentVariableW(name, L"caf\u00e9"), 0);
    const std::optional<std::string> fine = testrun::env_text("TESTRUN_PLATFORM_TEST_VALUE");
    // A null value removes the variable. This comes before the two comparisons, so a mismatch
    // there cannot leave it set for other tests.
    SetEnvironmentVariableW(name, nullptr);
    TR_CHECK_EQ(broken, std::optional<std::string>());
    TR_CHECK_EQ(fine, std::optional<std::string>("caf\xc3\xa9"));
}

TR_TEST(windows_crash_causes_name_the_exception_or_the_abort_signal) {
    struct Case {
        std::uint32_t code;
        bool exception;
        const char* expected;
    };
    // A code without a known name, such as 0xE0000001, gives only the part in parentheses. The
    // last case is a signal number, shown in decimal, where exception codes are in hexadecimal.
    const Case cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, true, "access violation (exception 0xC0000005)"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, true, "integer division by zero (exception 0xC0000094)"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, true, "illegal instruction (exception 0xC000001D)"},
        {0xE0000001, true, "(exception 0xE0000001)"},
        {22, false, "SIGABRT (signal 22)"},
    };
    for (const Case& c : cases) {
        testrun::platform::EndingRecord record;
        record.code = c.code;
        record.kind = c.exception ? testrun::platform::EndingKind::Exception
                                  : testrun::platform::EndingKind::Signal;
        TR_CHECK_EQ(testrun::platform::crash_cause(record), std::string(c.expected));
    }
}
