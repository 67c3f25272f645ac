#pragma once
// Which registered tests a run or a listing works on, and list mode.

#include <cstddef>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "runner/run_report/report_writer.hpp"
#include "runner/settings/run_settings.hpp"
#include "testrun/records.hpp"

namespace testrun {

// Whether `pattern` selects `name`: the whole name with `exact`, else any substring of it.
bool name_matches(std::string_view name, std::string_view pattern, bool exact);

// The entries that filters, skips, --exclude-should-panic and the ignored mode keep, in table
// order, with their ignore flags adjusted for the ignored mode; then, when the settings name a
// shard, only that shard's share of them.
std::vector<TestDescriptor> select_tests(std::span<const TestDescriptor> entries,
                                         const RunSettings& settings);

struct PreparedRun {
    // The selection in table order: each entry as the table has it, or its copy in `adjusted`
    // when the run takes it otherwise. Moving the PreparedRun keeps them where they are.
    std::vector<const TestDescriptor*> tests;
    std::deque<TestDescriptor> adjusted;
    std::size_t filtered_out = 0;  // entries in the table minus selected entries
};

// The selection as a run takes it: ignore flags as select_tests sets them, without --bench every
// benchmark becomes a plain test, and names of benchmarks that stay benchmarks are marked for
// padding. The entries must outlast the PreparedRun.
PreparedRun prepare_run(std::span<const TestDescriptor> entries, const RunSettings& settings);

// Lists the selection through the listing writer for `settings.format`, on standard output,
// and into the log file when one is set. Throws IoError when the log file cannot be created or
// a write fails; lines already written stay written.
void list_tests(std::span<const TestDescriptor> entries, const RunSettings& settings);

// The same with a given writer.
void list_tests(std::span<const TestDescriptor> entries, const RunSettings& settings,
                ReportWriter& writer);

}  // namespace testrun
