// The file-descriptor sink under the reports: whole writes through a pipe, and write errors.

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "runner/run_report/report_output.hpp"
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

// A coloured word reaches a terminal's buffered sink in one write, at the flush; what a failed
// flush held is not written again by the next one.
TR_TEST(report_output_buffered_sink_writes_at_the_flush_and_drops_what_failed) {
    std::string text;
    std::vector<std::string> writes;
    const auto sink =
        testrun::make_buffered_sink(std::make_unique<report_doubles::StringSink>(text, &writes));
    sink->write("\x1b[32m");
    sink->write("ok");
    sink->write("\x1b[m");
    TR_CHECK(writes.empty());
    sink->flush();
    sink->flush();
    TR_CHECK_EQ(writes, (std::vector<std::string>{"\x1b[32mok\x1b[m"}));

    std::string full_text;
    const auto full =
        testrun::make_buffered_sink(std::make_unique<report_doubles::FullSink>(full_text, 4));
    full->write("abcdef");
    const auto error = report_doubles::io_error_of([&] { full->flush(); });
    TR_CHECK(error && error->kind() == testrun::IoErrorKind::StorageFull);
    TR_CHECK_EQ(full_text, std::string("abcd"));
    full->write("g");
    TR_CHECK(report_doubles::io_error_of([&] { full->flush(); }).has_value());
    TR_CHECK_EQ(full_text, std::string("abcd"));
}

// Gathered texts go out in one write at the end, and before the failure when one cuts it short,
// so that later texts keep their order.
TR_TEST(report_output_in_one_flush_sends_gathered_texts_also_on_failure) {
    std::string text;
    std::vector<std::string> writes;
    testrun::ReportOutput output(std::make_unique<report_doubles::StringSink>(text, &writes));
    output.in_one_flush([&] {
        output.write("a");
        output.in_one_flush([&] { output.write("b"); });
        output.write_coloured("c", testrun::Colour::Green);
    });
    bool failed = false;
    try {
        output.in_one_flush([&] {
            output.write("d");
            throw std::runtime_error("cut short");
        });
    } catch (const std::runtime_error&) {
        failed = true;
    }
    output.write("e");
    TR_CHECK(failed);
    TR_CHECK_EQ(writes, (std::vector<std::string>{"abc", "d", "e"}));
}
