// A runner program for check_discovery.py: names that a CTest file, a CMake list or a command
// line could bend, an ignored test, a benchmark, a failing test, and tests that look at what they
// were started with. Two tests depend on the environment the program is listed in: one only
// through an emulator, one absent when DISCOVERY_FIXTURE_DROP is set; with
// DISCOVERY_FIXTURE_BROKEN set the program fails at once, listing or not.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/bencher.hpp"
#include "testrun/entry.hpp"
#include "testrun/records.hpp"
#include "testrun/testrun.hpp"

namespace {

bool has_variable(const char* name) {
    return std::getenv(name) != nullptr;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "<unset>";
}

testrun::TestDescriptor entry(std::string name, std::function<void()> body) {
    testrun::TestDescriptor desc;
    desc.name.text = std::move(name);
    desc.kind = testrun::TestKind::Unit;
    desc.function.test = std::move(body);
    return desc;
}

void passes() {}

std::vector<testrun::TestDescriptor> table() {
    std::vector<testrun::TestDescriptor> tests;
    for (const char* name : {
             "plain",
             "module::inner::name with spaces",
             "semi;colon",
             "[open and close]",
             "unbalanced ]==] and [=[",
             "back\\slash at the end\\",
             "${not_a_variable} $<NOT_AN_EXPRESSION> \"quoted\" #hash",
             "@a@s@o@c@b",
             "-looks-like-an-option",
             // As tables of cases and typed tests name their tests.
             "table/2",
             "table/10",
             "typed/std::pair<int, long>",
             "labelled/a row: with, commas",
         }) {
        tests.push_back(entry(name, passes));
    }
    tests.push_back(entry("fails_on_purpose", [] { TR_FAIL("this test fails"); }));
    tests.push_back(entry("ignored", passes));
    tests.back().ignore = true;
    tests.back().ignore_message = "runs only when asked";

    testrun::TestDescriptor bench;
    bench.name.text = "bench_once";
    bench.function.kind = testrun::TestFunctionKind::Benchmark;
    bench.function.bench = [](testrun::Bencher& bencher) { bencher.iter([] { return 1; }); };
    tests.push_back(std::move(bench));

    tests.push_back(entry("sees_its_environment", [] {
        TR_CHECK_EQ(variable("DISCOVERY_FIXTURE_FIRST"), std::string("1"));
        TR_CHECK_EQ(variable("DISCOVERY_FIXTURE_SECOND"), std::string("2"));
        // A test engine's variables would shard this one test away or have every test write
        // the same file.
        for (const char* engine :
             {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE",
              "TEST_PREMATURE_EXIT_FILE"}) {
            TR_CHECK(!has_variable(engine), "{} is set: {}", engine, variable(engine));
        }
    }));
    if (has_variable("DISCOVERY_FIXTURE_EMULATED")) {
        tests.push_back(entry("through_the_emulator", [] {
            TR_CHECK(has_variable("DISCOVERY_FIXTURE_EMULATED"), "run without the emulator");
        }));
    }
    if (!has_variable("DISCOVERY_FIXTURE_DROP")) {
        tests.push_back(entry("dropped_later", passes));
    }
    return tests;
}

}  // namespace

int main() {
    if (has_variable("DISCOVERY_FIXTURE_BROKEN")) {
        std::fputs("discovery fixture: broken on purpose\n", stderr);
        return 3;
    }
    const std::vector<testrun::TestDescriptor> tests = table();
    testrun::test_main_static(tests);
}
