#pragma once
// The operations through which listing and the run loop hand events to a report format. Every
// operation throws IoError when its output fails; the caller ends the listing or run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "testrun/records.hpp"

namespace testrun {

class ReportWriter {
  public:
    virtual ~ReportWriter() = default;

    virtual void list_start() = 0;
    virtual void list_entry(const TestDescriptor& desc, std::string_view kind_word) = 0;
    virtual void list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) = 0;

    virtual void run_start(std::uint64_t test_count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void test_start(const TestDescriptor& desc) = 0;
    virtual void long_running(const TestDescriptor& desc) = 0;
    // `tally` does not yet count this outcome.
    virtual void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Duration> exec_time, std::string_view output,
                             const RunTally& tally) = 0;
    // Returns true when the failed count is 0.
    virtual bool run_end(const RunTally& tally) = 0;
};

}  // namespace testrun
