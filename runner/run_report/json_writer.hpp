#pragma once
// The JSON event stream: one object per event, on one line, written in one write.

#include <string>
#include <string_view>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/run_tally.hpp"

namespace testrun {

class JsonReportWriter final : public ReportWriter {
  public:
    explicit JsonReportWriter(ReportOutput output);

    void list_start() override;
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
    void test_event(const TestDescriptor& desc, std::string_view event);

    ReportOutput output_;
};

// `text` as a quoted JSON string: invalid UTF-8 becomes U+FFFD, then quote, backslash, the
// control bytes and 0x7F are escaped; every other byte stays as it is.
std::string json_string(std::string_view text);

}  // namespace testrun
