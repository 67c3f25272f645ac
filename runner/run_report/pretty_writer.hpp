#pragma once
// The default console report: a line per test with a coloured result word, the captured output
// of failed tests, their names, and a summary line.

#include <optional>

#include "runner/run_report/console_report.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/run_tally.hpp"
#include "runner/settings/timing.hpp"

namespace testrun {

class PrettyReportWriter final : public ReportWriter {
  public:
    // `timing` is present when times are reported; they are then shown after each result.
    PrettyReportWriter(ReportOutput output, ConsoleStyle style,
                       std::optional<TestTimeOptions> timing);

    void list_entry(const TestDescriptor& desc, std::string_view kind_word) override;
    void list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override;

    void run_start(std::uint64_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_start(const TestDescriptor& desc) override;
    void long_running(const TestDescriptor& desc) override;
    void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time, std::string_view output,
                     const RunTally& tally) override;
    bool run_end(const RunTally& tally) override;

  private:
    void result_word(const TestDescriptor& desc, const TestOutcome& outcome);
    void time_annotation(const TestDescriptor& desc, Duration exec_time);

    ConsolePrinter printer_;
    std::optional<TestTimeOptions> timing_;
};

}  // namespace testrun
