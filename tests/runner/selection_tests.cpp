// Selection (filters, skips, should-panic exclusion, ignored modes), the preparation of a run and
// list mode with its log file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/selection/selection.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/scratch_dir.hpp"

using testrun::RunSettings;
using testrun::TestDescriptor;
using testrun::TestFunctionKind;

namespace {

// Runs selection, run preparation and listing over one small fixed table and compares the outcome
// as text. entry() and table() build the descriptors, names() flattens a selection to a line of
// names, and ListingRecorder turns the listing calls into strings, so an expectation is a plain
// literal. The tests lean on the table's order: position 1 is the benchmark and position 2 the
// ignored test, and some checks index them directly. A prepared run holds pointers that can lead
// into the table, so the tests keep the table in a local that outlives the run.
TestDescriptor entry(std::string name, TestFunctionKind kind = TestFunctionKind::Test) {
    TestDescriptor desc;
    desc.name.text = std::move(name);
    desc.function.kind = kind;
    return desc;
}

// Deliberately not in name order: selection keeps the table's order and never sorts.
std::vector<TestDescriptor> table() {
    std::vector<TestDescriptor> entries;
    // The long name carries the parts the filter cases look for: "stream" at its start, "hook" in
    // the middle and "exactly_once" at its end.
    entries.push_back(entry("stream_and_hook_check_deliver_exactly_once"));
    entries.push_back(entry("bench_parse", TestFunctionKind::Benchmark));
    entries.push_back(entry("ignored_slow"));
    // The flag goes on the entry just pushed, so this line has to stay directly after its
    // push_back; the same holds for the should-panic entries below.
    entries.back().ignore = true;
    entries.push_back(entry("panics_on_empty"));
    entries.back().should_panic.mode = testrun::ShouldPanicMode::Yes;
    entries.push_back(entry("panics_with_text"));
    // The two should-panic entries cover both modes, with and without an expected text, since
    // excluding should-panic tests has to drop either kind.
    entries.back().should_panic = {testrun::ShouldPanicMode::YesWithText, "boom"};
    return entries;
}

// "name" for each entry, with "!" after the names still flagged ignored.
std::string names(const std::vector<TestDescriptor>& entries) {
    std::string out;
    for (const TestDescriptor& desc : entries) {
        // The separator goes in front of a name once something has been written, so there is no
        // trailing space and an empty selection gives an empty string.
        out += (out.empty() ? "" : " ") + desc.name.text + (desc.ignore ? "!" : "");
    }
    return out;
}

std::string names(const std::vector<const TestDescriptor*>& entries) {
    // Following the pointers into copies lets both overloads share one format, so a run and a
    // plain selection can be compared as strings.
    std::vector<TestDescriptor> copies;
    for (const TestDescriptor* desc : entries) {
        copies.push_back(*desc);
    }
    return names(copies);
}

// Records the listing operations as text.
class ListingRecorder final : public testrun::ReportWriter {
  public:
    std::vector<std::string> events;

    void list_start() override { events.push_back("start"); }
    void list_entry(const TestDescriptor& desc, std::string_view kind_word) override {
        events.push_back(
            fmt::format("{}: {}{}", desc.name.text, kind_word, desc.ignore ? "!" : ""));
    }
    // An ignored test counts in two of the totals: the full table of five entries gives "end 4 1
    // 1", four tests of which one is ignored, and one benchmark.
    void list_end(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
        events.push_back(fmt::format("end {} {} {}", tests, benchmarks, ignored));
    }
};

}  // namespace

TR_TEST(selection_table_of_filters_skips_and_ignored_modes) {
    struct Case {
        const char* what;
        RunSettings settings;
        const char* selected;
    };
    // Starts from default settings and applies the row's change, so a row spells out just the
    // fields that differ.
    const auto with = [](auto change) {
        RunSettings settings;
        change(settings);
        return settings;
    };
    using testrun::IgnoredMode;
    // The case rows keep raw pointers into this string, so it must outlive them and stay
    // unchanged.
    const std::string all =
        "stream_and_hook_check_deliver_exactly_once bench_parse ignored_slow! panics_on_empty "
        "panics_with_text";
    const std::vector<Case> cases = {
        {"no filters", {}, all.c_str()},
        {"substring", with([](auto& s) { s.filters = {"stream"}; }),
         "stream_and_hook_check_deliver_exactly_once"},
        {"case matters", with([](auto& s) { s.filters = {"STREAM"}; }), ""},
        {"exact needs the whole name", with([](auto& s) {
             s.filters = {"stream"};
             s.exact = true;
         }),
         ""},
        {"exact whole name", with([](auto& s) {
             s.filters = {"stream_and_hook_check_deliver_exactly_once"};
             s.exact = true;
         }),
         "stream_and_hook_check_deliver_exactly_once"},
        {"any filter matches", with([](auto& s) {
             s.filters = {"nothing", "exactly_once"};
         }),
         "stream_and_hook_check_deliver_exactly_once"},
        {"filters keep table order", with([](auto& s) {
             s.filters = {"panics", "stream"};
         }),
         "stream_and_hook_check_deliver_exactly_once panics_on_empty panics_with_text"},
        {"empty filter", with([](auto& s) { s.filters = {""}; }), all.c_str()},
        {"empty exact filter", with([](auto& s) {
             s.filters = {""};
             s.exact = true;
         }),
         ""},
        {"skip", with([](auto& s) {
             s.skip = {"hook", "bench"};
         }),
         "ignored_slow! panics_on_empty panics_with_text"},
        {"exact skip", with([](auto& s) {
             // With exact on, a skip needs the whole name too: "panics" is no entry's full name
             // and removes nothing, while "ignored_slow" removes its entry.
             s.skip = {"panics", "ignored_slow"};
             s.exact = true;
         }),
         "stream_and_hook_check_deliver_exactly_once bench_parse panics_on_empty panics_with_text"},
        {"skip after filter", with([](auto& s) {
             // The filter keeps both "panics" entries and the skip then takes out the one
             // containing "text": a name that matches both lists is out.
             s.filters = {"panics"};
             s.skip = {"text"};
         }),
         "panics_on_empty"},
        {"exclude should panic", with([](auto& s) { s.exclude_should_panic = true; }),
         "stream_and_hook_check_deliver_exactly_once bench_parse ignored_slow!"},
        {"include ignored", with([](auto& s) { s.ignored_mode = IgnoredMode::Include; }),
         "stream_and_hook_check_deliver_exactly_once bench_parse ignored_slow panics_on_empty "
         "panics_with_text"},
        {"only ignored", with([](auto& s) { s.ignored_mode = IgnoredMode::Only; }), "ignored_slow"},
        {"only ignored after skip", with([](auto& s) {
             // Skips still apply in this mode, so the one ignored entry goes as well and nothing
             // is left.
             s.ignored_mode = IgnoredMode::Only;
             s.skip = {"slow"};
         }),
         ""},
    };
    const auto entries = table();
    for (const Case& c : cases) {
        // A missing "!" after ignored_slow is part of the expectation: the Include and Only modes
        // clear the flag on what they select.
        TR_CHECK_EQ(names(testrun::select_tests(entries, c.settings)), std::string(c.selected),
                    "case: {}", c.what);
    }
}

TR_TEST(selection_run_turns_benchmarks_into_tests_unless_benchmarking) {
    const auto entries = table();
    RunSettings settings;
    settings.skip = {"panics"};
    const auto run = testrun::prepare_run(entries, settings);
    TR_CHECK_EQ(names(run.tests), std::string("stream_and_hook_check_deliver_exactly_once "
                                              "bench_parse ignored_slow!"));
    // The skip removes two of the five entries, and the run reports them as a count.
    TR_CHECK_EQ(run.filtered_out, 2u);
    // Position 1 is still bench_parse, because the skipped entries come after it.
    TR_CHECK_EQ(run.tests[1]->function.kind, TestFunctionKind::BenchmarkAsTest);
    for (const TestDescriptor* desc : run.tests) {
        TR_CHECK_EQ(desc->name.alignment, testrun::NameAlignment::None, "{}", desc->name.text);
    }

    // The same skip stays in force, so the second run has the same three entries and differs from
    // the first in the benchmark's kind and alignment.
    settings.bench = true;
    const auto bench_run = testrun::prepare_run(entries, settings);
    TR_CHECK_EQ(bench_run.tests[1]->function.kind, TestFunctionKind::Benchmark);
    TR_CHECK_EQ(bench_run.tests[1]->name.alignment, testrun::NameAlignment::PadRight);
    TR_CHECK_EQ(bench_run.tests[0]->name.alignment, testrun::NameAlignment::None);
}

// An entry the run takes as the table has it is the table's own; one it changes is a copy, and
// the table stays as it was.
TR_TEST(selection_run_copies_only_the_entries_it_changes) {
    const auto entries = table();
    RunSettings settings;
    settings.ignored_mode = testrun::IgnoredMode::Include;
    const auto run = testrun::prepare_run(entries, settings);
    TR_CHECK_EQ(names(run.tests), names(testrun::select_tests(entries, settings)));
    TR_CHECK_EQ(run.adjusted.size(), 2u);  // the benchmark, and the test that was ignored
    for (const TestDescriptor* desc : run.tests) {
        // Tells by address whether the run points into the table's own storage or at a copy held
        // elsewhere.
        const bool in_table = desc >= entries.data() && desc < entries.data() + entries.size();
        const bool changed = desc->name.text == "bench_parse" || desc->name.text == "ignored_slow";
        TR_CHECK_EQ(in_table, !changed, "{}", desc->name.text);
    }
    // Include cleared the flag on the run's copy; the table's ignored_slow must still carry it.
    TR_CHECK(entries[2].ignore);
}

// The listing shows a benchmark as "benchmark" whether or not bench is set, unlike a prepared run,
// and its totals cover the selected entries alone.
TR_TEST(selection_listing_counts_after_selection_and_never_converts) {
    struct Case {
        const char* what;
        RunSettings settings;
        std::vector<std::string> events;
    };
    RunSettings include;
    include.ignored_mode = testrun::IgnoredMode::Include;
    // The filters stand in the opposite order to the table, yet bench_parse is expected first.
    include.filters = {"slow", "bench"};
    RunSettings bench;
    bench.bench = true;
    bench.filters = {"bench", "slow"};
    RunSettings none;
    none.skip = {""};
    const std::vector<Case> cases = {
        {"flagged ignored",
         {},
         {"start", "stream_and_hook_check_deliver_exactly_once: test", "bench_parse: benchmark",
          "ignored_slow: test!", "panics_on_empty: test", "panics_with_text: test", "end 4 1 1"}},
        {"ignore cleared",
         include,
         {"start", "bench_parse: benchmark", "ignored_slow: test", "end 1 1 0"}},
        {"with --bench",
         bench,
         {"start", "bench_parse: benchmark", "ignored_slow: test!", "end 1 1 1"}},
        {"empty", none, {"start", "end 0 0 0"}},
    };
    const auto entries = table();
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps the events of one listing out of the next
        // comparison.
        ListingRecorder recorder;
        testrun::list_tests(entries, c.settings, recorder);
        TR_CHECK_EQ(recorder.events, c.events, "case {}: {}", c.what,
                    fmt::format("{}", fmt::join(recorder.events, " | ")));
    }
}

TR_TEST(selection_listing_log_holds_kind_and_name_lines) {
    const ScratchDir dir("log");
    const auto log = dir.path() / "list.log";
    {
        std::ofstream old(log);
        old << "left over from an earlier run\n";
    }
    RunSettings settings;
    settings.logfile = log;
    settings.skip = {"panics"};
    ListingRecorder recorder;
    testrun::list_tests(table(), settings, recorder);
    // An exact match proves three things: the old content is replaced rather than appended to, an
    // ignored test gets no mark in the log, and the totals are not written there.
    TR_CHECK_EQ(read_whole_file(log),
                std::string("test stream_and_hook_check_deliver_exactly_once\n"
                            "benchmark bench_parse\n"
                            "test ignored_slow\n"));
}

TR_TEST(selection_listing_log_in_a_missing_directory_fails_before_listing) {
    const ScratchDir dir("missing");
    RunSettings settings;
    // The directory in between is not created, so opening the log has to fail with NotFound.
    settings.logfile = dir.path() / "no_such_dir" / "list.log";
    ListingRecorder recorder;
    // Kept outside the try block so that the checks can look at the error after the handler, and
    // so that a listing that throws nothing is noticed too.
    std::optional<testrun::IoError> error;
    try {
        testrun::list_tests(table(), settings, recorder);
    } catch (const testrun::IoError& e) {
        error = e;
    }
    TR_CHECK(error.has_value());
    TR_CHECK_EQ(error->kind(), testrun::IoErrorKind::NotFound, "{}", error->diagnostic());
    // Not even "start" was recorded, which shows that the log is opened before the writer gets its
    // first call.
    TR_CHECK(recorder.events.empty());
}
