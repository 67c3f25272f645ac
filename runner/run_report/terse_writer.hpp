#pragma once
// The compact console report: one coloured character per passed or ignored test, wrapped into
// lines that end with a progress count; each failure on a line of its own.

#include <cstdint>

#include "runner/run_report/console_report.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/run_tally.hpp"

namespace testrun {

class TerseReportWriter final : public ReportWriter {
  public:
    TerseReportWriter(ReportOutput output, ConsoleStyle style);

    // A listing is its entries alone.
    void list_entry(const TestDescriptor& desc, std::string_view kind_word) override;

    void run_start(std::uint64_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_start(const TestDescriptor& desc) override;
    void long_running(const TestDescriptor& desc) override;
    void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time, std::string_view output,
                     const RunTally& tally) override;
    bool run_end(const RunTally& tally) override;

  private:
    void result(const TestDescriptor& desc, const TestOutcome& outcome);
    void short_result(std::string_view mark, Colour colour);
    void failure_line(const TestDescriptor& desc, bool counts);
    void progress_mark();

    ConsolePrinter printer_;
    std::uint64_t done_ = 0;    // results written, failures included, benchmarks not
    std::uint64_t column_ = 0;  // result characters on the current line
    std::uint64_t total_ = 0;
};

}  // namespace testrun
