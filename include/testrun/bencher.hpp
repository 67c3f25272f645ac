#pragma once
// The benchmark driver handed to TR_BENCH functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "testrun/records.hpp"

namespace testrun {

class Bencher {
  public:
    enum class Mode {
        Measure,  // run as a benchmark: calibrate, then take samples
        Single,   // run as a plain test: the body runs once
    };

    explicit Bencher(Mode mode) : mode_(mode) {}

    // Runs `body` repeatedly (once in Single mode) and keeps the per-iteration timings.
    template <class Body>
    void iter(Body&& body) {
        if (mode_ == Mode::Single) {
            body();
            return;
        }
        const std::uint64_t iterations = calibrate(body);
        std::vector<double> per_iteration;
        per_iteration.reserve(kSamples);
        for (int sample = 0; sample < kSamples; ++sample) {
            per_iteration.push_back(time_iterations(body, iterations) /
                                    static_cast<double>(iterations));
        }
        record(per_iteration);
    }

    // The summary once `iter` has measured; nothing when the benchmark never called it.
    std::optional<BenchSamples> samples() const { return samples_; }

  private:
    static constexpr int kSamples = 50;
    static constexpr double kSampleTargetNs = 1e6;  // one millisecond per sample

    template <class Body>
    static double time_iterations(Body& body, std::uint64_t iterations) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < iterations; ++i) {
            body();
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    }

    template <class Body>
    static std::uint64_t calibrate(Body& body) {
        std::uint64_t iterations = 1;
        while (iterations < (std::uint64_t{1} << 30) &&
               time_iterations(body, iterations) < kSampleTargetNs) {
            iterations *= 2;
        }
        return iterations;
    }

    void record(std::vector<double> per_iteration);

    Mode mode_;
    std::optional<BenchSamples> samples_;
};

}  // namespace testrun
