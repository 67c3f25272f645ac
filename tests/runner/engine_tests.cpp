// What a distributed test engine sets: the shard variables and the selection they give, and the
// status, premature-exit and XML files of a run.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/run/engine_files.hpp"
#include "runner/selection/selection.hpp"
#include "runner/settings/engine_settings.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/cli_fake_env.hpp"
#include "tests/runner/scratch_dir.hpp"

using cli_fake_env::FakeEnv;
using testrun::RunSettings;
using testrun::TestDescriptor;

namespace {

// The fake's values as paths, made the way a path is made from bytes here.
testrun::PathLookup paths_of(FakeEnv& env) {
    // The inner lookup is captured by value, so the returned function carries its own callable. A
    // variable set to the empty string gives an empty path that is present, while an unset one
    // stays nullopt.
    return [lookup = env.lookup()](const char* name) -> std::optional<std::filesystem::path> {
        if (std::optional<std::string> value = lookup(name)) {
            return std::filesystem::path(*value);
        }
        return std::nullopt;
    };
}

// Folds the settings, or the error that refused them, into one line, so a table row checks all of
// them with a single comparison. The environment comes by value because the rows are const and
// paths_of takes a reference it may change.
std::string engine_text(FakeEnv env) {
    const auto read = testrun::read_engine_settings({env.lookup(), paths_of(env)});
    if (!read) {
        return "error: " + read.error();
    }
    const testrun::EngineSettings& s = read.value();
    // A missing shard is written out, so a row that expects `no shard` fails if one is set by
    // mistake. Index 2 of total 3 reads `shard 2/3`.
    std::string text = s.shard ? fmt::format("shard {}/{}", s.shard->index, s.shard->total)
                               : std::string("no shard");
    // A file that is not set adds nothing to the text. The pieces come in the order of the three
    // calls below, whatever the order of the variables in a row.
    const auto add = [&](const char* what, const auto& path) {
        if (path) {
            text += fmt::format(" {}={}", what, path->string());
        }
    };
    add("status", s.shard_status_file);
    add("xml", s.xml_output_file);
    add("premature", s.premature_exit_file);
    return text;
}

// A file name that is not text here: a byte that is not UTF-8 (POSIX), an unpaired surrogate
// (Windows).
std::filesystem::path name_that_is_not_text() {
#ifdef _WIN32
    return std::wstring{L'd', static_cast<wchar_t>(0xD800)};
#else
    // The byte 0xFF occurs nowhere in UTF-8, so this name cannot be decoded as text, yet a POSIX
    // path keeps it as it is.
    return std::string("d\xff");
#endif
}

// Fills in the names and leaves every other field at its default. A test that needs another field,
// such as `ignore`, sets it on the entries afterwards.
std::vector<TestDescriptor> named(const std::vector<std::string>& names) {
    std::vector<TestDescriptor> entries;
    for (const std::string& name : names) {
        entries.emplace_back();
        entries.back().name.text = name;
    }
    return entries;
}

// Keeps the order of the entries, so comparing the result checks the order of a selection as well
// as its members.
std::vector<std::string> names_of(const std::vector<TestDescriptor>& entries) {
    std::vector<std::string> names;
    for (const TestDescriptor& desc : entries) {
        names.push_back(desc.name.text);
    }
    return names;
}

// The settings are a copy, so the shard set here does not reach the caller, who can pass the same
// filters again for another index or total.
std::vector<std::string> shard_names(const std::vector<TestDescriptor>& entries,
                                     RunSettings settings, std::size_t index, std::size_t total) {
    settings.shard = testrun::Shard{index, total};
    return names_of(testrun::select_tests(entries, settings));
}

}  // namespace

TR_TEST(engine_variables_are_read_or_refused_with_their_values) {
    // The total is written into the text as 3, so this serves only rows whose TEST_TOTAL_SHARDS is
    // `3`.
    const auto below = [](std::string_view value) {
        return fmt::format(
            "error: TEST_SHARD_INDEX is `{}`, should be a number below TEST_TOTAL_SHARDS (3)",
            value);
    };
    const auto count = [](std::string_view value) {
        return fmt::format("error: TEST_TOTAL_SHARDS is `{}`, should be a positive integer", value);
    };
    struct Row {
        FakeEnv env;
        std::string expected;
    };
    // An empty index is refused as a bad number and not taken as unset. With total 0 and index 0
    // the index is not below the total either, but the error names the total. The twenty-digit
    // total is above 18446744073709551615, the largest 64-bit value, and is refused like a word.
    // In the row with an unreadable total and no index, the missing partner is reported before the
    // bad value.
    const std::vector<Row> rows = {
        {{}, "no shard"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}}, "shard 2/3"},
        {{{"TEST_TOTAL_SHARDS", "+1"}, {"TEST_SHARD_INDEX", "00"}}, "shard 0/1"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}}, below("3")},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}}, below("-1")},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", ""}}, below("")},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}, count("0")},
        {{{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}}, count("three")},
        {{{"TEST_TOTAL_SHARDS", "99999999999999999999"}, {"TEST_SHARD_INDEX", "0"}},
         count("99999999999999999999")},
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "error: TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither"},
        {{{"TEST_SHARD_INDEX", "0"}},
         "error: TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither"},
        // A value that is not text is set all the same, and shown with U+FFFD.
        {{{"TEST_TOTAL_SHARDS", "2\xff"}, {"TEST_SHARD_INDEX", "0"}}, count("2\uFFFD")},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "\xc3"}}, below("\uFFFD")},
        {{{"TEST_TOTAL_SHARDS", "\xed\xa0\x80"}},
         "error: TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither"},
        // The files need no shard, and a bad file is only found when the run makes it.
        {{{"TEST_SHARD_STATUS_FILE", "s"},
          {"XML_OUTPUT_FILE", "/x/test.xml"},
          {"TEST_PREMATURE_EXIT_FILE", "p"}},
         "no shard status=s xml=/x/test.xml premature=p"},
    };
    for (const Row& row : rows) {
        TR_CHECK_EQ(engine_text(row.env), row.expected);
    }
}

TR_TEST(engine_shards_split_the_selection_by_name_exactly_once) {
    // Not in name order, with a name that sorts before all others only by its bytes.
    const std::vector<std::string> table = {"m", "c", "x_b", "a", "Z", "q", "b", "x_a", "k", "d"};
    const auto entries = named(table);
    auto reversed = entries;
    std::reverse(reversed.begin(), reversed.end());

    // The table has ten names, so the last total, 11, leaves one shard with nothing to run, and
    // that must work too.
    for (std::size_t total = 1; total <= 11; ++total) {
        std::map<std::string, int> seen;
        // Both start at the far end of their range, so the first shard sets them: no share is
        // larger than the table or smaller than 0.
        std::size_t smallest = table.size();
        std::size_t largest = 0;
        for (std::size_t index = 0; index < total; ++index) {
            const auto share = shard_names(entries, {}, index, total);
            const auto share_of_reversed = shard_names(reversed, {}, index, total);
            // A shard keeps the table's order, and its share depends on the names alone.
            TR_CHECK(std::is_permutation(share.begin(), share.end(), share_of_reversed.begin(),
                                         share_of_reversed.end()),
                     "shard {}/{}", index, total);
            // Starting at 1 compares neighbours only, and a share of no names or one name passes
            // without a check.
            for (std::size_t i = 1; i < share.size(); ++i) {
                const auto at = [&](const std::string& n) {
                    return std::find(table.begin(), table.end(), n) - table.begin();
                };
                TR_CHECK(at(share[i - 1]) < at(share[i]), "shard {}/{}", index, total);
            }
            for (const std::string& name : share) {
                ++seen[name];
            }
            smallest = std::min(smallest, share.size());
            largest = std::max(largest, share.size());
        }
        // Ten different names seen means that none was dropped. The loop after it, where each
        // count must be 1, rules out a name given to two shards.
        TR_CHECK_EQ(seen.size(), table.size(), "total {}", total);
        for (const auto& [name, times] : seen) {
            TR_CHECK_EQ(times, 1, "{} of total {}", name, total);
        }
        // With total 3 the ten names split into 4, 3 and 3, and with total 11 into ten shards of 1
        // and one of 0.
        TR_CHECK(largest - smallest <= 1, "total {}: shards of {} to {}", total, smallest, largest);
    }
    // Rank r in byte order goes to shard r mod total: ranks 0 and 5 are Z and k.
    TR_CHECK_EQ(shard_names(entries, {}, 0, 5), (std::vector<std::string>{"Z", "k"}));
}

// The order of the steps shows in the result. Over all six names in byte order, shard 1 of 3 would
// hold ranks 1 and 4, a_three and b_two, and the filters would then leave it empty. Taken last,
// the shard ranks only the tests that remain.
TR_TEST(engine_shard_is_taken_after_filters_skips_and_the_ignored_mode) {
    auto entries = named({"a_one", "a_two", "b_one", "b_two", "a_three", "c_ignored"});
    entries.back().ignore = true;
    RunSettings settings;
    settings.filters = {"a_", "c_"};
    settings.skip = {"three"};
    // a_one, a_two, c_ignored remain; shard 1 of 3 takes the second of them by name.
    TR_CHECK_EQ(shard_names(entries, settings, 1, 3), std::vector<std::string>{"a_two"});
    // Only c_ignored passes the filters and is ignored too, so it has rank 0 and falls to shard 0.
    // Shard 1 then has no tests, which is a valid selection.
    settings.ignored_mode = testrun::IgnoredMode::Only;
    TR_CHECK_EQ(shard_names(entries, settings, 0, 3), std::vector<std::string>{"c_ignored"});
    TR_CHECK(shard_names(entries, settings, 1, 3).empty());
    // A run counts the other shards' tests as filtered out.
    settings.ignored_mode = testrun::IgnoredMode::Normal;
    // The filters and the skip still apply: a_one, a_two and c_ignored remain, and shard 0 of 2
    // takes ranks 0 and 2. That makes 2 tests to run and 4 filtered out, 6 in all.
    settings.shard = testrun::Shard{0, 2};
    const auto run = testrun::prepare_run(entries, settings);
    TR_CHECK_EQ(run.tests.size() + run.filtered_out, entries.size());
    TR_CHECK_EQ(run.tests.size(), 2u);
}

TR_TEST(engine_files_are_made_at_the_start_and_the_marker_removed_at_the_end) {
    const ScratchDir dir("engine");
    testrun::EngineSettings settings;
    // The status file exists beforehand with text in it, which has to survive: opening must not
    // empty this file, unlike the XML file below.
    settings.shard_status_file = dir.write("status", "kept");
    settings.premature_exit_file = dir.path() / "premature";
    settings.xml_output_file = dir.write("test.xml", "left over from an earlier run");
    {
        auto files = testrun::EngineFiles::open(settings);
        TR_CHECK(files.has_value());
        TR_CHECK(std::filesystem::exists(dir.path() / "premature"));
        // The old report is gone as soon as the files are open, before anything is written, so a
        // run that stops early cannot leave an earlier result behind.
        TR_CHECK_EQ(read_whole_file(dir.path() / "test.xml"), std::string());
        auto sink = files.value().take_xml_sink();
        TR_CHECK_NE(sink, nullptr);
        sink->write("<doc/>");
        // The sink is handed out once; a second call gives null.
        TR_CHECK_EQ(files.value().take_xml_sink(), nullptr);
        // Moving the files on hands the marker over; only the last owner removes it.
        testrun::EngineFiles moved(std::move(files).value());
        (void)moved;
    }
    // Checked after the block, when the sink and both owners have been destroyed.
    TR_CHECK(!std::filesystem::exists(dir.path() / "premature"));
    TR_CHECK_EQ(read_whole_file(dir.path() / "status"), std::string("kept"));
    TR_CHECK_EQ(read_whole_file(dir.path() / "test.xml"), std::string("<doc/>"));

    // Nothing asked for: nothing made.
    auto none = testrun::EngineFiles::open({});
    // Settings with no files are a success with a null sink, not an error, so a caller has to test
    // the sink before writing.
    TR_CHECK(none.has_value());
    TR_CHECK_EQ(none.value().take_xml_sink(), nullptr);
}

TR_TEST(engine_file_that_cannot_be_made_is_refused_and_leaves_no_marker) {
    const ScratchDir dir("engine_refused");
    // `name` builds the path that is opened, and `shown` is the same folder as the message must
    // spell it. They differ only for the name that is not text.
    struct Folder {
        std::filesystem::path name;
        std::u8string shown;
    };
    // The message shows the path as text, U+FFFD for what is not text in its name.
    const Folder missing_folders[] = {{"no_such_dir", u8"no_such_dir"},
                                      {name_that_is_not_text(), u8"d\uFFFD"}};
    struct Case {
        const char* variable;
        void (*set)(testrun::EngineSettings&, std::filesystem::path);
    };
    const Case cases[] = {
        {"TEST_SHARD_STATUS_FILE",
         [](testrun::EngineSettings& s, std::filesystem::path p) { s.shard_status_file = p; }},
        {"XML_OUTPUT_FILE",
         [](testrun::EngineSettings& s, std::filesystem::path p) { s.xml_output_file = p; }},
        {"TEST_PREMATURE_EXIT_FILE",
         [](testrun::EngineSettings& s, std::filesystem::path p) { s.premature_exit_file = p; }},
    };
    for (const Folder& folder : missing_folders) {
        const std::u8string shown = (dir.path() / folder.shown / "file").u8string();
        for (const Case& c : cases) {
            testrun::EngineSettings settings;
            // The marker gets a path that can be made, so a refusal of either other file must not
            // leave it on disk. The third case replaces this path with the bad one.
            settings.premature_exit_file = dir.path() / "premature";
            c.set(settings, dir.path() / folder.name / "file");
            const auto files = testrun::EngineFiles::open(settings);
            TR_CHECK(!files.has_value(), "{}", c.variable);
            TR_CHECK(
                files.error().starts_with(fmt::format("{} `{}` cannot be created: ", c.variable,
                                                      std::string(shown.begin(), shown.end()))),
                "{}", files.error());
            // The number and text of the system's error differ between platforms, so only the
            // start of that part is looked for.
            TR_CHECK_NE(files.error().find("(os error "), std::string::npos, "{}", files.error());
            TR_CHECK(!std::filesystem::exists(dir.path() / "premature"), "{}", c.variable);
        }
    }
}
