// Interim entry: runs every test in table order on the main thread and prints one line each.
// The full runner (command line, selection, worker threads, reports) replaces it.

#include "runner/run/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include "runner/capture/capture.hpp"
#include "runner/failure/failure.hpp"
#include "runner/failure/stack_overflow.hpp"

namespace testrun {

void test_main_static(std::span<const TestDescriptor> tests) {
    const ThreadStackGuard overflow_guard;
    std::size_t failed = 0;
    std::printf("\nrunning %zu tests\n", tests.size());
    for (const TestDescriptor& desc : tests) {
        if (desc.ignore || desc.function.kind != TestFunctionKind::Test) {
            std::printf("test %s ... ignored\n", desc.name.text.c_str());
            continue;
        }
        const bool failed_now = catch_failure(desc.function.test).has_value();
        const bool passed = failed_now == (desc.should_panic.mode != ShouldPanicMode::No);
        std::printf("test %s ... %s\n", desc.name.text.c_str(), passed ? "ok" : "FAILED");
        std::fflush(stdout);
        failed += passed ? 0 : 1;
    }
    std::printf("\ntest result: %s. %zu failed\n", failed == 0 ? "ok" : "FAILED", failed);
    std::fflush(stdout);
    if (failed != 0) {
        std::_Exit(101);
    }
}

}  // namespace testrun
