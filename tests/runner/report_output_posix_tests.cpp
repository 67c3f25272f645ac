// The file-descriptor sink on POSIX systems: a full disk and non-blocking descriptors.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runner/run_report/report_output.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/os_pipe.hpp"
#include "tests/runner/report_doubles.hpp"

TR_TEST(report_output_fd_sink_reports_a_failed_write) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    TR_CHECK(full >= 0, "/dev/full cannot be opened");
    testrun::ReportOutput output(testrun::make_fd_sink(full));
    const auto error = report_doubles::io_error_of([&] { output.write("text"); });
    ::close(full);
    TR_CHECK(error.has_value());
    TR_CHECK_EQ(error->kind(), testrun::IoErrorKind::StorageFull);
}

// A non-blocking descriptor that is full is waited on, not an error: the reader starts only once
// the pipe is full (or the writer gave up), so the writer meets EAGAIN every time.
TR_TEST(report_output_fd_sink_waits_on_a_full_non_blocking_pipe) {
    const OsPipe pipe = make_pipe();
    TR_CHECK_EQ(::fcntl(pipe.write_end, F_SETFL, O_NONBLOCK), 0);
    const int capacity = ::fcntl(pipe.read_end, F_GETPIPE_SZ);
    std::atomic<bool> writer_done{false};
    std::string received;
    std::thread reader = drain(pipe.read_end, received, [&] {
        int held = 0;
        while (!writer_done && (::ioctl(pipe.read_end, FIONREAD, &held) != 0 || held < capacity)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string big = big_text();
    const auto error = report_doubles::io_error_of([&] {
        testrun::ReportOutput output(testrun::make_fd_sink(pipe.write_end));
        output.write(big);
    });
    writer_done = true;
    close_fd(pipe.write_end);
    reader.join();
    close_fd(pipe.read_end);
    TR_CHECK(!error, "the write failed: {}", error ? error->diagnostic() : "");
    TR_CHECK_EQ(received, big, "received {} bytes", received.size());
}
