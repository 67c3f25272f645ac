/*
 * Redraws one line on standard error as runs finish. A mutex guards the counters, so advance may
 * be called from several threads; it counts every run but limits how often it draws. The
 * destructor draws the final state and ends the line.
 */
#include "explorer/progress.hpp"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "testrun/fd_write.hpp"

namespace explorer {

namespace {

constexpr std::uint64_t kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::uint64_t total, bool enabled)
    : shown_(enabled && ::isatty(STDERR_FILENO) == 1), total_(total) {}

ProgressBar::~ProgressBar() {
    if (shown_) {
        const std::lock_guard lock(mutex_);
        draw();
        (void)testrun::write_all_fd(STDERR_FILENO, "\n");
    }
}

void ProgressBar::advance(bool violation) {
    const std::lock_guard lock(mutex_);
    ++done_;
    violations_ += violation ? 1 : 0;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && (now - last_drawn_ >= kRedrawInterval || done_ == total_)) {
        last_drawn_ = now;
        draw();
    }
}

// The caller must hold mutex_.
void ProgressBar::draw() {
    // A total of 0 shows a full bar and avoids dividing by zero; 50 of 200 fills 50 * 30 / 200 = 7
    // cells.
    const std::uint64_t filled = total_ == 0 ? kBarWidth : done_ * kBarWidth / total_;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    (void)testrun::write_all_fd(STDERR_FILENO, fmt::format("\r[{}] {}/{} runs, {} violations", bar,
                                                           done_, total_, violations_));
}

}  // namespace explorer
