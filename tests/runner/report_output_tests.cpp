// The file-descriptor sink under the reports: whole writes through a pipe, and write errors.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "runner/report/report_output.hpp"
#include "runner/testrun.hpp"
#include "tests/runner/report_doubles.hpp"

namespace {

// Reads `fd` into `received` on a thread of its own until the write end closes; `before` runs
// on that thread first.
std::thread drain(int fd, std::string& received, std::function<void()> before = nullptr) {
    return std::thread([fd, &received, before = std::move(before)] {
        if (before) {
            before();
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

// Larger than a pipe holds, so the kernel accepts it in parts.
std::string big_text() {
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    return big;
}

}  // namespace

TR_TEST(report_output_fd_sink_writes_everything_through_a_pipe) {
    int ends[2];
    TR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string received;
    std::thread reader = drain(ends[0], received);
    const std::string big = big_text();
    {
        testrun::ReportOutput output(testrun::make_fd_sink(ends[1]));
        output.write(big);
        output.write_coloured("!", testrun::Colour::Red);
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    TR_CHECK(received == big + "!", "received {} bytes", received.size());
}

TR_TEST(report_output_fd_sink_reports_a_failed_write) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    TR_CHECK(full >= 0, "/dev/full cannot be opened");
    testrun::ReportOutput output(testrun::make_fd_sink(full));
    const auto error = report_doubles::io_error_of([&] { output.write("text"); });
    ::close(full);
    TR_CHECK(error && error->kind() == testrun::IoErrorKind::StorageFull);
}

TR_TEST(report_output_fd_sink_turns_a_closed_pipe_into_an_error) {
    int ends[2];
    TR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    testrun::ReportOutput output(testrun::make_fd_sink(ends[1]));
    // Without care the write would end the whole process with SIGPIPE.
    const auto error = report_doubles::io_error_of([&] { output.write("text"); });
    ::close(ends[1]);
    TR_CHECK(error && error->kind() == testrun::IoErrorKind::BrokenPipe);
    sigset_t pending;
    sigpending(&pending);
    TR_CHECK(sigismember(&pending, SIGPIPE) == 0, "SIGPIPE left pending");
}

// A non-blocking descriptor that is full is waited on, not an error: the reader starts only once
// the pipe is full (or the writer gave up), so the writer meets EAGAIN every time.
TR_TEST(report_output_fd_sink_waits_on_a_full_non_blocking_pipe) {
    int ends[2];
    TR_CHECK_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TR_CHECK_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const int capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
    std::atomic<bool> writer_done{false};
    std::string received;
    std::thread reader = drain(ends[0], received, [&] {
        int held = 0;
        while (!writer_done && (::ioctl(ends[0], FIONREAD, &held) != 0 || held < capacity)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string big = big_text();
    const auto error = report_doubles::io_error_of([&] {
        testrun::ReportOutput output(testrun::make_fd_sink(ends[1]));
        output.write(big);
    });
    writer_done = true;
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    TR_CHECK(!error, "the write failed: {}", error ? error->diagnostic() : "");
    TR_CHECK(received == big, "received {} bytes", received.size());
}
