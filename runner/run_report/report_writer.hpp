#pragma once
// The operations through which listing and the run loop hand events to a report format. Every
// operation throws IoError when its output fails; the caller ends the listing or run.
//
// Each operation does nothing unless overridden, so a new format or a test double overrides only
// the events it cares about; run_end still answers whether the run passed. A failure reaches the
// writers twice: as bytes, its report in the test's captured output, which every format of this
// runner shows as it was captured; and as a record (test_failure) with its message, place,
// kind and thread as fields, and where in the output its report stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/run_report/run_tally.hpp"

namespace testrun {

class ReportWriter {
  public:
    virtual ~ReportWriter() = default;

    virtual void list_start() {}
    virtual void list_entry(const TestDescriptor& /*desc*/, std::string_view /*kind_word*/) {}
    virtual void list_end(std::size_t /*tests*/, std::size_t /*benchmarks*/,
                          std::size_t /*ignored*/) {}

    virtual void run_start(std::uint64_t /*test_count*/,
                           std::optional<std::uint64_t> /*shuffle_seed*/) {}
    virtual void test_start(const TestDescriptor& /*desc*/) {}
    virtual void long_running(const TestDescriptor& /*desc*/) {}
    // Each record of a finished test (TestCompletion::failures), in its order, just before the
    // test's result; a late failure's comes just before the result it brings.
    virtual void test_failure(const TestDescriptor& /*desc*/, const FailureRecord& /*failure*/) {}
    // `tally` does not yet count this outcome.
    virtual void test_result(const TestDescriptor& /*desc*/, const TestOutcome& /*outcome*/,
                             std::optional<Duration> /*exec_time*/, std::string_view /*output*/,
                             const RunTally& /*tally*/) {}
    // Returns true when the failed count is 0.
    virtual bool run_end(const RunTally& tally) { return tally.succeeded(); }
};

// A finished test's events: its failure records, then its result.
inline void report_completion(ReportWriter& writer, const TestCompletion& completion,
                              const RunTally& tally) {
    for (const FailureRecord& failure : completion.failures) {
        writer.test_failure(completion.desc, failure);
    }
    writer.test_result(completion.desc, completion.outcome, completion.exec_time, completion.output,
                       tally);
}

}  // namespace testrun
