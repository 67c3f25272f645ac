#pragma once
// A one-line progress bar on standard error, for long explorations watched on a terminal.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace explorer {

class ProgressBar {
  public:
    // Draws only when `enabled` and standard error is a terminal.
    ProgressBar(std::uint64_t total, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(bool violation);

  private:
    void draw();

    std::mutex mutex_;
    bool shown_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::uint64_t violations_ = 0;
    std::chrono::steady_clock::time_point last_drawn_{};
};

}  // namespace explorer
