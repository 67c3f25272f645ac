#pragma once
// Faults the explorer injects into a run, as given on the command line, and what carries them
// out while the run goes on.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace explorer {

enum class FaultKind {
    None,
    Pause,  // SIGSTOP to the listener before `send`, SIGCONT `milliseconds` later
    Kill,   // SIGKILL to the listener `milliseconds` after `send` (or at a drawn moment)
    Load,   // `threads` busy threads for the length of the run
};

struct Fault {
    FaultKind kind = FaultKind::None;
    double milliseconds = 0;
    bool random_moment = false;  // kill:random, drawn per run up to kRandomKillRange
    unsigned threads = 0;

    bool operator==(const Fault&) const = default;
};

inline constexpr double kDefaultPauseMs = 200;
// A drawn kill lands up to this long after `send`: the stand-in delivers within it.
inline constexpr double kRandomKillRangeMs = 20;

// "none", "pause" or "pause:MS", "kill:MS" or "kill:random", "load" or "load:THREADS".
std::optional<Fault> parse_fault(std::string_view text, std::string& error);
std::string fault_text(const Fault& fault);

// Runs `fire` once `delay` has passed, on a thread of its own, unless it is cancelled first;
// `cancelled` runs instead when it is. Destroying it cancels it and waits for the thread.
class FaultTimer {
  public:
    FaultTimer(std::chrono::microseconds delay, std::function<void()> fire,
               std::function<void()> cancelled = {});
    ~FaultTimer();
    FaultTimer(const FaultTimer&) = delete;
    FaultTimer& operator=(const FaultTimer&) = delete;

    // Waits until the timer has fired or been cancelled.
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancel_ = false;
    bool done_ = false;
    std::thread thread_;
};

// Busy threads that keep the processors occupied while it lives.
class CpuLoad {
  public:
    explicit CpuLoad(unsigned threads);
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace explorer
