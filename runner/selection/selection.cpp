#include "runner/selection/selection.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "runner/report/writer_factory.hpp"
#include "testrun/log_file.hpp"

namespace testrun {
namespace {

bool any_matches(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return name_matches(name, pattern, exact);
    });
}

template <class Keep>
void keep_only(std::vector<TestDescriptor>& entries, Keep keep) {
    std::erase_if(entries, [&](const TestDescriptor& desc) { return !keep(desc); });
}

// Keeps the entries of one shard: the entries are ranked by name (bytes; equal names by table
// order) and the entry of rank r belongs to shard r modulo the shard count. Every entry lands
// in exactly one shard, the shards differ in size by at most one, and a shard's share depends
// only on the selected names, never on the table's order.
void keep_shard(std::vector<TestDescriptor>& entries, const Shard& shard) {
    std::vector<std::size_t> by_name(entries.size());
    for (std::size_t i = 0; i < by_name.size(); ++i) {
        by_name[i] = i;
    }
    std::stable_sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].name.text < entries[b].name.text;
    });
    std::vector<bool> mine(entries.size(), false);
    for (std::size_t rank = shard.index; rank < by_name.size(); rank += shard.total) {
        mine[by_name[rank]] = true;
    }
    std::vector<TestDescriptor> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (mine[i]) {
            kept.push_back(std::move(entries[i]));
        }
    }
    entries = std::move(kept);
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

std::vector<TestDescriptor> select_tests(std::span<const TestDescriptor> entries,
                                         const RunSettings& settings) {
    std::vector<TestDescriptor> selected(entries.begin(), entries.end());
    if (!settings.filters.empty()) {
        keep_only(selected, [&](const TestDescriptor& desc) {
            return any_matches(desc.name.text, settings.filters, settings.exact);
        });
    }
    if (!settings.skip.empty()) {
        keep_only(selected, [&](const TestDescriptor& desc) {
            return !any_matches(desc.name.text, settings.skip, settings.exact);
        });
    }
    if (settings.exclude_should_panic) {
        keep_only(selected, [](const TestDescriptor& desc) {
            return desc.should_panic.mode == ShouldPanicMode::No;
        });
    }
    switch (settings.ignored_mode) {
        case IgnoredMode::Normal:
            break;
        case IgnoredMode::Only:
            keep_only(selected, [](const TestDescriptor& desc) { return desc.ignore; });
            [[fallthrough]];
        case IgnoredMode::Include:
            for (TestDescriptor& desc : selected) {
                desc.ignore = false;
            }
            break;
    }
    if (settings.shard) {
        keep_shard(selected, *settings.shard);
    }
    return selected;
}

PreparedRun prepare_run(std::span<const TestDescriptor> entries, const RunSettings& settings) {
    PreparedRun run{select_tests(entries, settings), 0};
    for (TestDescriptor& desc : run.tests) {
        if (!settings.bench && desc.function.kind == TestFunctionKind::Benchmark) {
            desc.function.kind = TestFunctionKind::BenchmarkAsTest;
        }
        desc.name.alignment = desc.function.kind == TestFunctionKind::Benchmark
                                  ? NameAlignment::PadRight
                                  : NameAlignment::None;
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
