#include "runner/selection/selection.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

#include "runner/registry/name_order.hpp"
#include "runner/run_report/log_file.hpp"
#include "runner/run_report/writer_factory.hpp"

namespace testrun {
namespace {

bool any_matches(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return name_matches(name, pattern, exact);
    });
}

// Positions in the table.
using Positions = std::vector<std::size_t>;

template <class Keep>
void keep_only(Positions& selected, std::span<const TestDescriptor> entries, Keep keep) {
    std::erase_if(selected, [&](std::size_t at) { return !keep(entries[at]); });
}

// Keeps the entries of one shard: the entries are ranked in name order (equal names by table
// order) and the entry of rank r belongs to shard r modulo the shard count. Every entry lands
// in exactly one shard, the shards differ in size by at most one, and a shard's share depends
// only on the selected names, never on the table's order.
void keep_shard(Positions& selected, std::span<const TestDescriptor> entries, const Shard& shard) {
    Positions by_name = selected;
    std::stable_sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
        return before_by_name(entries[a], entries[b]);
    });
    std::vector<bool> mine(entries.size(), false);
    for (std::size_t rank = shard.index; rank < by_name.size(); rank += shard.total) {
        mine[by_name[rank]] = true;
    }
    std::erase_if(selected, [&](std::size_t at) { return !mine[at]; });
}

// Where the entries that filters, skips, --exclude-should-panic, --ignored and the shard keep
// stand in the table, in table order.
Positions selected_positions(std::span<const TestDescriptor> entries, const RunSettings& settings) {
    Positions selected(entries.size());
    std::iota(selected.begin(), selected.end(), std::size_t{0});
    if (!settings.filters.empty()) {
        keep_only(selected, entries, [&](const TestDescriptor& desc) {
            return any_matches(desc.name.text, settings.filters, settings.exact);
        });
    }
    if (!settings.skip.empty()) {
        keep_only(selected, entries, [&](const TestDescriptor& desc) {
            return !any_matches(desc.name.text, settings.skip, settings.exact);
        });
    }
    if (settings.exclude_should_panic) {
        keep_only(selected, entries, [](const TestDescriptor& desc) {
            return desc.should_panic.mode == ShouldPanicMode::No;
        });
    }
    if (settings.ignored_mode == IgnoredMode::Only) {
        keep_only(selected, entries, [](const TestDescriptor& desc) { return desc.ignore; });
    }
    if (settings.shard) {
        keep_shard(selected, entries, *settings.shard);
    }
    return selected;
}

// The ignore flag a selected entry runs with: --ignored and --include-ignored run every test.
bool ignore_in_run(const TestDescriptor& desc, const RunSettings& settings) {
    return settings.ignored_mode == IgnoredMode::Normal && desc.ignore;
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

std::vector<TestDescriptor> select_tests(std::span<const TestDescriptor> entries,
                                         const RunSettings& settings) {
    const Positions positions = selected_positions(entries, settings);
    std::vector<TestDescriptor> selected;
    selected.reserve(positions.size());
    for (const std::size_t at : positions) {
        selected.push_back(entries[at]);
        selected.back().ignore = ignore_in_run(entries[at], settings);
    }
    return selected;
}

// Only an entry that the run takes otherwise than the table has it is copied: most are run as
// they stand, and a copy of every entry would cost a program of many tests a share of its
// start-up.
PreparedRun prepare_run(std::span<const TestDescriptor> entries, const RunSettings& settings) {
    const Positions positions = selected_positions(entries, settings);
    PreparedRun run;
    run.tests.reserve(positions.size());
    for (const std::size_t at : positions) {
        const TestDescriptor& desc = entries[at];
        const bool ignore = ignore_in_run(desc, settings);
        const TestFunctionKind kind =
            !settings.bench && desc.function.kind == TestFunctionKind::Benchmark
                ? TestFunctionKind::BenchmarkAsTest
                : desc.function.kind;
        const NameAlignment alignment =
            kind == TestFunctionKind::Benchmark ? NameAlignment::PadRight : NameAlignment::None;
        if (ignore == desc.ignore && kind == desc.function.kind &&
            alignment == desc.name.alignment) {
            run.tests.push_back(&desc);
            continue;
        }
        TestDescriptor& adjusted = run.adjusted.emplace_back(desc);
        adjusted.ignore = ignore;
        adjusted.function.kind = kind;
        adjusted.name.alignment = alignment;
        run.tests.push_back(&adjusted);
    }
    run.filtered_out = entries.size() - run.tests.size();
    return run;
}

void list_tests(std::span<const TestDescriptor> entries, const RunSettings& settings) {
    const auto writer = make_list_writer(settings.format);
    list_tests(entries, settings, *writer);
}

void list_tests(std::span<const TestDescriptor> entries, const RunSettings& settings,
                ReportWriter& writer) {
    std::optional<LogFile> log;
    if (settings.logfile) {
        auto created = LogFile::create(*settings.logfile);
        if (!created) {
            throw std::move(created).error();
        }
        log.emplace(std::move(created).value());
    }
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
    writer.list_start();
    for (const TestDescriptor& desc : select_tests(entries, settings)) {
        const std::string_view kind_word = desc.function.kind_word();
        ++(desc.function.kind == TestFunctionKind::Benchmark ? benchmarks : tests);
        ignored += desc.ignore ? 1 : 0;
        writer.list_entry(desc, kind_word);
        if (log) {
            log->write(std::string(kind_word) + " " + desc.name.text + "\n");
        }
    }
    writer.list_end(tests, benchmarks, ignored);
}

}  // namespace testrun
