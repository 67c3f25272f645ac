/*
 * Forwards each listing and run event to two writers it owns, in a fixed order and with the same
 * arguments. It keeps no other state and catches nothing, so when the first writer throws, the
 * second never sees that event.
 */
#include "runner/run_report/tee_writer.hpp"
#include "runner/run_report/run_tally.hpp"

#include <utility>

namespace testrun {

namespace {

class TeeWriter final : public ReportWriter {
  public:
    // Takes over both writers; neither may be null, because the events call them without a check.
    TeeWriter(std::unique_ptr<ReportWriter> first, std::unique_ptr<ReportWriter> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void list_start() override {
        first_->list_start();
        second_->list_start();
    }
    void list_entry(const TestDescriptor& desc, std::string_view kind_word) override {
        first_->list_entry(desc, kind_word);
        second_->list_entry(desc, kind_word);
    }
    void list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
        first_->list_end(tests, benchmarks, ignored);
        second_->list_end(tests, benchmarks, ignored);
    }
    void run_start(std::uint64_t test_count, std::optional<std::uint64_t> seed) override {
        first_->run_start(test_count, seed);
        second_->run_start(test_count, seed);
    }
    void test_start(const TestDescriptor& desc) override {
        first_->test_start(desc);
        second_->test_start(desc);
    }
    void long_running(const TestDescriptor& desc) override {
        first_->long_running(desc);
        second_->long_running(desc);
    }
    void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time, std::string_view output,
                     const RunTally& tally) override {
        // The captured output goes on as a view, so both writers read the same bytes and no copy
        // is made here.
        first_->test_result(desc, outcome, exec_time, output, tally);
        second_->test_result(desc, outcome, exec_time, output, tally);
    }
    bool run_end(const RunTally& tally) override {
        // The verdict is held while the second writer ends its report, since a writer such as the
        // JUnit one puts out its document only at this point. What the second returns is dropped.
        const bool passed = first_->run_end(tally);
        second_->run_end(tally);
        return passed;
    }

  private:
    std::unique_ptr<ReportWriter> first_;
    std::unique_ptr<ReportWriter> second_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_tee_writer(std::unique_ptr<ReportWriter> first,
                                              std::unique_ptr<ReportWriter> second) {
    return std::make_unique<TeeWriter>(std::move(first), std::move(second));
}

}  // namespace testrun
