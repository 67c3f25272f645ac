#pragma once
// The JUnit report: results are held back and written as one single-line XML document at the
// end of the run, because the suite element carries the totals.

#include <string>
#include <string_view>
#include <vector>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/report_writer.hpp"
#include "runner/run_report/run_tally.hpp"

namespace testrun {

class JunitReportWriter final : public ReportWriter {
  public:
    explicit JunitReportWriter(ReportOutput output);

    // Listing never goes through this writer, and a test's start and its long-running notice
    // write nothing: those events keep the base's.
    void run_start(std::uint64_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time, std::string_view output,
                     const RunTally& tally) override;
    bool run_end(const RunTally& tally) override;

  private:
    struct Result {
        TestDescriptor desc;
        TestOutcome outcome;
        Duration duration;
        std::string output;
    };

    void write_testcase(const Result& result, bool display_output);

    ReportOutput output_;
    std::vector<Result> results_;
};

// The class-name word for unit tests whose name has no "::" path.
inline constexpr std::string_view kJunitRootClass = "root";

struct JunitNames {
    std::string class_name;
    std::string test_name;
};

// Unit: the "::" path splits into class and test; integration and unknown: a fixed class word
// and the whole name; doc: "{class} - {test}", split at the first " - " (a doc name without
// one gets the class "doc").
JunitNames junit_names(const TestDescriptor& desc);

// Captured bytes as one or more CDATA sections on a single line, line breaks as "&#xA;".
std::string junit_output_text(std::string_view captured);

// `text` escaped for a double-quoted attribute that stays on one line.
std::string xml_attribute(std::string_view text);

// `bytes` decoded as UTF-8 (invalid sequences become U+FFFD) with every character XML 1.0
// forbids also replaced by U+FFFD: C0 controls other than tab, line feed and carriage return,
// and U+FFFE, U+FFFF.
std::string xml_safe_text(std::string_view bytes);

}  // namespace testrun
