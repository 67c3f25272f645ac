#pragma once
// What the pretty and terse console reports print alike: coloured words, the name line, the run
// header, the long-running notice, the bench result, the results sections and the summary line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/run_tally.hpp"

namespace testrun {

struct ConsoleStyle {
    bool colour = false;
    bool multi_threaded = false;
    std::size_t name_width = 0;  // benchmark names marked PadRight are padded to this
};

class ConsolePrinter {
  public:
    ConsolePrinter(ReportOutput output, ConsoleStyle style);

    const ConsoleStyle& style() const noexcept { return style_; }

    void text(std::string_view text);
    // Coloured only when colour is on and the output is a terminal.
    void word(std::string_view word, Colour colour);
    // The texts `write_texts` prints go out in one write (ReportOutput::in_one_flush).
    template <class WriteTexts>
    void in_one_write(WriteTexts&& write_texts) {
        output_.in_one_flush(std::forward<WriteTexts>(write_texts));
    }

    // "\nrunning {N} test(s)[ (shuffle seed: {S})]\n"
    void run_header(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed);
    // "test {name} ... " or "test {name} - {mode} ... ", the name padded.
    void name_line(const TestDescriptor& desc);
    void long_running_notice(const TestDescriptor& desc);
    // "bench" in cyan, then ": {bench summary}"; the caller ends the line.
    void bench_result(const BenchSamples& samples);
    // The captured output of every entry that has some, then the sorted names.
    void results_section(std::string_view title, const std::vector<RunTally::Entry>& entries);
    // "\ntest result: ok. 1 passed; ...; finished in 0.01s\n\n"
    void summary(const RunTally& tally);
    void list_entry(const TestDescriptor& desc, std::string_view kind_word);

  private:
    ReportOutput output_;
    ConsoleStyle style_;
};

}  // namespace testrun
