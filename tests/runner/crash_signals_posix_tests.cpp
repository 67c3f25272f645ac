// The names of the signals a crash report shows on POSIX systems.

#include <signal.h>

#include <cstring>
#include <string>

#include "runner/platform/crash_signals.hpp"
#include "testrun/testrun.hpp"

// Fills ending records by hand and compares the text built from them, so no signal is raised. The
// expected numbers are those Linux uses on x86 and ARM. SIGUSR1 stands for signals without a name
// of their own here: its text is the number alone.
TR_TEST(crash_causes_name_the_signal_and_its_number) {
    const std::pair<int, const char*> cases[] = {
        {SIGSEGV, "SIGSEGV (signal 11)"}, {SIGBUS, "SIGBUS (signal 7)"},
        {SIGFPE, "SIGFPE (signal 8)"},    {SIGILL, "SIGILL (signal 4)"},
        {SIGABRT, "SIGABRT (signal 6)"},  {SIGUSR1, "(signal 10)"},
    };
    for (const auto& [number, expected] : cases) {
        testrun::platform::EndingRecord record;
        record.code = static_cast<std::uint32_t>(number);
        TR_CHECK_EQ(testrun::platform::crash_cause(record), std::string(expected));
    }
}

// With no test mark set, the line has only the thread's name, its id and the cause.
TR_TEST(crash_line_of_a_thread_without_a_test) {
    testrun::platform::EndingRecord record;
    record.code = SIGBUS;
    record.thread_id = 321;
    std::strcpy(record.thread_name, "main");
    char buffer[128];
    testrun::FixedText line(buffer);
    testrun::platform::add_ending_line(line, record);
    TR_CHECK_EQ(std::string(line.text()),
                std::string("\nthread 'main' (321) crashed: SIGBUS (signal 7)\n"));
}
