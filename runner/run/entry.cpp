#include "testrun/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "runner/platform/environment.hpp"
#include "runner/platform/pipe_signal_hold.hpp"
#include "runner/platform/stack_guard.hpp"
#include "runner/run/engine_files.hpp"
#include "runner/run/run_loop.hpp"
#include "runner/run_report/report_output.hpp"
#include "runner/selection/selection.hpp"
#include "runner/settings/command_line.hpp"
#include "runner/settings/engine_settings.hpp"
#include "testrun/capture.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/fd_write.hpp"

namespace testrun {

namespace {

void write_stdout_whole(std::string_view text) {
    if (auto written = write_all_fd(kStdoutFd, text); !written) {
        fail("failed printing to stdout: " + written.error().plain(), Location::current());
    }
}

// Written whole and unaltered: the C runtime of some systems would turn the line feed into two
// bytes.
// What C stdio still holds for standard output (a test's printf without a line feed) goes out
// before the error, so that the error is the last line the program writes; SIGPIPE stays held
// to the end, so that a console whose reader is gone does not end the process by it instead.
[[noreturn]] void refuse(const std::string& message) {
    const platform::PipeSignalHold hold;
    (void)flush_stdio(stdout);
    (void)flush_stdio(stderr);
    (void)write_all_fd(kStderrFd, "error: " + message + "\n");
    exit_process(101);
}

// `doing` is what the runner was at: "listing" or "running".
[[noreturn]] void io_error_exit(std::string_view doing, const IoError& error) {
    refuse(fmt::format("io error when {} tests: {}", doing, error.diagnostic()));
}

// Only plain tests and benchmarks may come from the table. It is read where it is, never
// copied whole: a run makes its own copies of the tests it selects.
void check_static_table(std::span<const TestDescriptor> table) {
    for (const TestDescriptor& desc : table) {
        if (desc.function.kind != TestFunctionKind::Test &&
            desc.function.kind != TestFunctionKind::Benchmark) {
            fail("non-static tests passed to the runner's static entry", Location::current());
        }
    }
}

// A report that programs read keeps standard output to itself, whatever tests print or do to
// descriptor 1; the console reports share it with the tests, as a person reads them, but write
// through a copy of their own, which a test that silences descriptor 1 leaves alone. The
// engine's files are opened first: a path such as /dev/stdout names the console as it was given.
void prepare_stdout(const RunSettings& settings) {
    reserve_stdout_for_reports(settings.format == ReportFormat::Json ||
                               settings.format == ReportFormat::Junit);
}

// Everything after parsing: a listing or a run. True when the program should end with 0.
bool list_or_run(std::span<const TestDescriptor> entries, const RunSettings& settings,
                 const EngineSettings& engine) {
    if (settings.list) {
        try {
            prepare_stdout(settings);
            list_tests(entries, settings);
        } catch (const IoError& error) {
            io_error_exit("listing", error);
        }
        return true;
    }
    try {
        // Released when the run returns or the runner's own error or failure ends it, which
        // removes the premature-exit marker; an exit from inside a test leaves it.
        auto files = EngineFiles::open(engine);
        if (!files) {
            refuse(files.error());
        }
        prepare_stdout(settings);
        if (settings.capture_limit) {
            set_capture_limit(*settings.capture_limit);
        }
        return run_tests(entries, settings, files.value().take_xml_sink());
    } catch (const IoError& error) {
        io_error_exit("running", error);
    }
}

}  // namespace

void test_main_static(std::span<const TestDescriptor> tests) {
    const platform::ThreadStackGuard overflow_guard;
    bool succeeded = true;
    run_main_thread([&] {
        check_static_table(tests);
        ParseOutcome parsed = parse_command_line(platform::process_arguments());
        if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
            refuse(error->message);
        }
        if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
            write_stdout_whole(help->text);
            return;
        }
        auto engine = read_engine_settings();
        if (!engine) {
            refuse(engine.error());
        }
        auto& settings = std::get<RunSettings>(parsed);
        settings.shard = engine.value().shard;
        succeeded = list_or_run(tests, settings, engine.value());
    });
    if (!succeeded) {
        exit_process(101);
    }
}

void test_main_static(const std::vector<TestDescriptor>& tests) {
    test_main_static(std::span<const TestDescriptor>(tests));
}

}  // namespace testrun
