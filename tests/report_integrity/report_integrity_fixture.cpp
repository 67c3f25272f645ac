// A test program for the report integrity check: tests that print around the runner, the way code
// under test does (C stdio, raw writes to descriptor 1, std::cout on a thread of their own, a
// forked child), one that silences descriptor 1, and one that prints a great deal. Each raw write
// carries a marker, "MARK {test} {how}", that the check looks for on standard error or in the
// reports.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"

namespace {

void write_to_descriptor_1(std::string_view text) {
#if defined(_WIN32)
    const int written = _write(1, text.data(), static_cast<unsigned>(text.size()));
#else
    const ssize_t written = ::write(1, text.data(), text.size());
#endif
    TR_CHECK_EQ(static_cast<std::size_t>(written), text.size());
}

// Points descriptor 1 at the null device for the rest of the process, as a test does to quiet a
// noisy library.
void silence_descriptor_1() {
#if defined(_WIN32)
    const int null = _open("NUL", _O_WRONLY);
    TR_CHECK(null >= 0);
    TR_CHECK_EQ(_dup2(null, 1), 0);
    _close(null);
#else
    const int null = ::open("/dev/null", O_WRONLY);
    TR_CHECK(null >= 0);
    TR_CHECK_EQ(::dup2(null, 1), 1);
    ::close(null);
#endif
}

std::size_t env_count(const char* name, std::size_t otherwise) {
    const char* const value = std::getenv(name);
    return value != nullptr ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10))
                            : otherwise;
}

// One line of the large printer: its number, then three-byte and two-byte characters, 100 bytes
// with the line feed, so that a cut anywhere may fall inside a character.
std::string large_line(std::size_t number) {
    std::string line = "line " + std::to_string(number % 100000000) + " ";
    while (line.size() + 2 <= 99) {
        line += line.size() + 3 <= 99 ? "\xE2\x82\xAC" : "\xC3\xA9";  // "€", "é"
    }
    line.resize(99, '.');
    return line + "\n";
}

#if defined(__linux__)
// The process's peak resident size as the kernel counts it for this program alone (a size the
// parent had when it forked counts in the child's resource usage, not here).
void report_peak_size() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            const std::string text = "peak resident size: " +
                                     std::to_string(std::strtoull(line.c_str() + 6, nullptr, 10)) +
                                     " kB\n";
            static_cast<void>(::write(2, text.data(), text.size()));
        }
    }
}

// With REPORT_FIXTURE_PEAK set, the peak is written as the process ends.
const bool g_peak_reported =
    std::getenv("REPORT_FIXTURE_PEAK") != nullptr && std::atexit(report_peak_size) == 0;
#endif

}  // namespace

TR_TEST(printf_line) {
    std::printf("MARK printf_line printf\n");
}

// Left in C stdio's buffer: it goes out whenever stdio writes the buffer, during the run or
// at the process's end.
TR_TEST(printf_left_in_the_buffer) {
    std::printf("MARK printf_left_in_the_buffer printf-without-flush ");
}

TR_TEST(puts_line) {
    std::puts("MARK puts_line puts");
    std::fflush(stdout);
}

TR_TEST(raw_write) {
    write_to_descriptor_1("MARK raw_write write\n");
}

TR_TEST(streams_on_a_thread) {
    std::thread([] {
        std::cout << "MARK streams_on_a_thread cout\n" << std::flush;
        std::printf("MARK streams_on_a_thread printf\n");
        std::fflush(stdout);
        write_to_descriptor_1("MARK streams_on_a_thread write\n");
    }).join();
}

TR_TEST(captured_and_raw_then_fails) {
    testrun::println("MARK captured_and_raw_then_fails println");
    std::printf("MARK captured_and_raw_then_fails printf\n");
    std::fflush(stdout);
    TR_CHECK_EQ(1 + 1, 3);
}

#if !defined(_WIN32)
TR_TEST(forked_child_prints) {
    const pid_t child = ::fork();
    TR_CHECK(child >= 0);
    if (child == 0) {
        // Only what is safe after a fork in a process with threads: other tests' threads may
        // have held C stdio's locks (or the allocator's) at the fork.
        static_cast<void>(::write(1, "MARK forked_child_prints child-write\n", 37));
        ::_exit(0);
    }
    int status = 0;
    TR_CHECK_EQ(::waitpid(child, &status, 0), child);
    TR_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

TR_TEST(silences_descriptor_1, testrun::ignore("run on its own")) {
    std::fflush(stdout);
    silence_descriptor_1();
    std::printf("into the null device\n");
    std::fflush(stdout);
    write_to_descriptor_1("into the null device\n");
}

// REPORT_FIXTURE_MIB mebibytes (1 by default) of numbered lines between a first and a last
// line, through the runner's print; then passes, or ends as REPORT_FIXTURE_END says: `fail` (a
// failed check) or `crash` (abort).
TR_TEST(large_printer, testrun::ignore("run on its own")) {
    const std::size_t bytes = env_count("REPORT_FIXTURE_MIB", 1) * 1024 * 1024;
    testrun::print("FIRST LINE of large_printer\n");
    std::string chunk;
    std::size_t number = 0;
    for (std::size_t done = 0; done < bytes; done += 100) {
        chunk += large_line(number++);
        if (chunk.size() >= 64 * 1024) {
            testrun::print(chunk);
            chunk.clear();
        }
    }
    testrun::print(chunk);
    testrun::print("LAST LINE of large_printer\n");
    const std::string_view end =
        std::getenv("REPORT_FIXTURE_END") != nullptr ? std::getenv("REPORT_FIXTURE_END") : "";
    if (end == "crash") {
        std::abort();
    }
    TR_CHECK(end != "fail", "asked to fail");
}
