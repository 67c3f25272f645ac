// The file-descriptor sink under the reports: whole writes through a pipe, and write errors.

#include <string>
#include <thread>

#include "runner/report/report_output.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/os_pipe.hpp"
#include "tests/runner/report_doubles.hpp"

TR_TEST(report_output_fd_sink_writes_everything_through_a_pipe) {
    const OsPipe pipe = make_pipe();
    std::string received;
    std::thread reader = drain(pipe.read_end, received);
    const std::string big = big_text();
    {
        testrun::ReportOutput output(testrun::make_fd_sink(pipe.write_end));
        output.write(big);
        output.write_coloured("!", testrun::Colour::Red);
    }
    close_fd(pipe.write_end);
    reader.join();
    close_fd(pipe.read_end);
    TR_CHECK_EQ(received, big + "!", "received {} bytes", received.size());
}

TR_TEST(report_output_fd_sink_turns_a_closed_pipe_into_an_error) {
    const OsPipe pipe = make_pipe();
    close_fd(pipe.read_end);
    testrun::ReportOutput output(testrun::make_fd_sink(pipe.write_end));
    // Without care the write would end the whole process with SIGPIPE on POSIX systems.
    const auto error = report_doubles::io_error_of([&] { output.write("text"); });
    close_fd(pipe.write_end);
    TR_CHECK(error.has_value());
    TR_CHECK_EQ(error->kind(), testrun::IoErrorKind::BrokenPipe, "{}", error->diagnostic());
    TR_CHECK(!pipe_signal_pending(), "SIGPIPE left pending");
}
