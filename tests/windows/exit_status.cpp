// Runs a program and writes its whole exit status to a file, for test drivers that run Windows
// programs under Wine: Wine hands a Unix parent only the status's low byte, so a fast fail
// (0xC0000409) and an exit with 9 look alike there. The program shares this one's standard
// streams.
//
//   exit_status STATUS_FILE PROGRAM [ARGUMENTS...]
//
// The status file gets the status in hexadecimal ("0xC0000409") and a line feed. This program
// ends with 0 once the file is written, with 2 when it cannot run the program.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument as the C runtime's command-line splitting reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double before a quote, which then needs one of its own.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

int fail(const char* what) {
    std::fprintf(stderr, "exit_status: %s (error %lu)\n", what, GetLastError());
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exit_status STATUS_FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::wstring command_line;
    for (int i = 2; i < argc; ++i) {
        command_line += (i > 2 ? L" " : L"") + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("cannot start the program");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    FILE* file = _wfopen(argv[1], L"w");
    if (file == nullptr) {
        return fail("cannot write the status file");
    }
    std::fprintf(file, "0x%08lX\n", status);
    std::fclose(file);
    return 0;
}
