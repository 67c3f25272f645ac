#pragma once
// What a program registers: the descriptors of its tests, in name order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#if __cplusplus >= 202002L
#include <span>
#endif
#include <string>
#include <utility>
#include <vector>

#include "testrun/registration.hpp"

namespace testrun {

class Bencher;

enum class NameAlignment { None, PadRight };

struct TestName {
    std::string text;
    NameAlignment alignment = NameAlignment::None;

    // The name filled with spaces up to `width` when marked PadRight, else unchanged.
    std::string padded(std::size_t width) const;
};

enum class ShouldPanicMode { No, Yes, YesWithText };

struct ShouldPanic {
    ShouldPanicMode mode = ShouldPanicMode::No;
    std::string expected;  // the text a YesWithText failure message must contain
};

enum class TestFunctionKind { Test, Benchmark, BenchmarkAsTest };

struct TestFunction {
    TestFunctionKind kind = TestFunctionKind::Test;
    std::function<void()> test;           // kind Test
    std::function<void(Bencher&)> bench;  // kinds Benchmark and BenchmarkAsTest

    // "benchmark" for Benchmark, "test" otherwise.
    const char* kind_word() const noexcept;
};

struct TestDescriptor {
    TestName name;
    bool ignore = false;
    // Why an ignored test is: its mark's reason; in the completion of a test that ended by a
    // run-time skip (testrun::skip), the skip's, so that reports show both alike.
    std::optional<std::string> ignore_message;
    std::string source_path;
    std::size_t start_line = 0;
    std::size_t start_col = 0;
    std::size_t end_line = 0;
    std::size_t end_col = 0;
    ShouldPanic should_panic;
    bool compile_fail = false;
    bool no_run = false;
    TestKind kind = TestKind::Unknown;
    TestFunction function;
    bool serial = false;  // runs while no other test runs (testrun::serial)
};

// A benchmark's per-iteration samples, in nanoseconds.
struct BenchSamples {
    double median = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    std::uint64_t mb_per_second = 0;  // whole megabytes per second; 0 when not measured
};

using Duration = std::chrono::nanoseconds;

// Every test registered in this program, in name order.
std::vector<TestDescriptor> registered_tests();

#if __cplusplus >= 202002L
// The same tests without a copy: the program's own table, put in name order where it stands.
// The table lasts as long as the program.
std::span<const TestDescriptor> registered_tests_in_place();
#endif

}  // namespace testrun
