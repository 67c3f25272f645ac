/*
 * Passes report events to two owned writers so that a failure in one does not cut off the other.
 * Each override wraps its call in a lambda for to_both, which runs it on the sides still working,
 * marks a side failed when it throws IoError and keeps the earliest error in held_. The two
 * operations that end a report then call throw_held_error, so a lone failure surfaces only there.
 */
#include "runner/run_report/tee_writer.hpp"
#include "runner/run_report/run_tally.hpp"

#include <optional>
#include <utility>

#include "testrun/io_error.hpp"

namespace testrun {

namespace {

class TeeWriter final : public ReportWriter {
  public:
    TeeWriter(std::unique_ptr<ReportWriter> first, std::unique_ptr<ReportWriter> second)
        : first_{std::move(first)}, second_{std::move(second)} {}

    void list_start() override {
        to_both([](ReportWriter& writer) { writer.list_start(); });
    }
    void list_entry(const TestDescriptor& desc, std::string_view kind_word) override {
        to_both([&](ReportWriter& writer) { writer.list_entry(desc, kind_word); });
    }
    void list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
        to_both([&](ReportWriter& writer) { writer.list_end(tests, benchmarks, ignored); });
        throw_held_error();
    }
    void run_start(std::uint64_t test_count, std::optional<std::uint64_t> seed) override {
        to_both([&](ReportWriter& writer) { writer.run_start(test_count, seed); });
    }
    void test_start(const TestDescriptor& desc) override {
        to_both([&](ReportWriter& writer) { writer.test_start(desc); });
    }
    void long_running(const TestDescriptor& desc) override {
        to_both([&](ReportWriter& writer) { writer.long_running(desc); });
    }
    void test_failure(const TestDescriptor& desc, const FailureRecord& failure) override {
        to_both([&](ReportWriter& writer) { writer.test_failure(desc, failure); });
    }
    void test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time, std::string_view output,
                     const RunTally& tally) override {
        to_both([&](ReportWriter& writer) {
            writer.test_result(desc, outcome, exec_time, output, tally);
        });
    }
    bool run_end(const RunTally& tally) override {
        // Stays false if the first writer has failed, now or earlier, but held_ is then set and
        // the throw below comes before the return.
        bool passed = false;
        to_both([&](ReportWriter& writer) {
            const bool ended_well = writer.run_end(tally);
            // The lambda runs for either side, so the address tells whose verdict this is.
            if (&writer == first_.writer.get()) {
                passed = ended_well;
            }
        });
        throw_held_error();
        return passed;
    }

  private:
    struct Side {
        std::unique_ptr<ReportWriter> writer;
        bool failed = false;
    };

    // The event goes to each writer that has not failed; the first failure is held, and a
    // second one ends the operation with it.
    template <class Event>
    void to_both(const Event& event) {
        // Pointers let the failed flag reach the members instead of copies. If both writers fail
        // in the same event, this order puts the first one's error in held_.
        for (Side* side : {&first_, &second_}) {
            if (side->failed) {
                continue;
            }
            // Only IoError is held back; any other exception leaves the loop at once.
            try {
                event(*side->writer);
            } catch (IoError& error) {
                side->failed = true;
                if (!held_) {
                    held_.emplace(std::move(error));
                }
            }
        }
        if (first_.failed && second_.failed) {
            throw_held_error();
        }
    }

    void throw_held_error() {
        if (held_) {
            // Throws a copy, so held_ stays set: once both sides have failed, each later event
            // skips them and throws the same error again.
            throw IoError(*held_);
        }
    }

    Side first_;
    Side second_;
    std::optional<IoError> held_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_tee_writer(std::unique_ptr<ReportWriter> first,
                                              std::unique_ptr<ReportWriter> second) {
    return std::make_unique<TeeWriter>(std::move(first), std::move(second));
}

}  // namespace testrun
