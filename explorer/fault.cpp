/*
 * Reads and writes the text form of faults, and carries them out on threads of their own. A timer
 * sleeps on a condition variable until its deadline or its cancellation, then runs one of two
 * callbacks and marks itself done. The processor load spins until its destructor raises a flag.
 * Both join their threads on destruction, so no thread outlives the object it uses.
 */
#include "explorer/fault.hpp"

#include <cmath>

#include <fmt/format.h>

#include "explorer/number_text.hpp"

namespace explorer {

namespace {

constexpr double kLongestFaultMs = 60'000;

std::optional<unsigned> parse_threads(std::string_view text) {
    const auto value = parse_whole(text);
    if (!value || *value == 0 || *value > 256) {
        return std::nullopt;
    }
    return static_cast<unsigned>(*value);
}

// hardware_concurrency() may return 0 when the number is unknown; one thread is used then.
unsigned processors() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace

std::optional<Fault> parse_fault(std::string_view text, std::string& error) {
    // Without a colon the kind is the whole text and there is no value. "pause:" does have a
    // value, an empty one, so it is refused, while "pause" takes the default.
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::optional<std::string_view> value =
        colon == std::string_view::npos ? std::nullopt
                                        : std::optional<std::string_view>(text.substr(colon + 1));
    if (kind == "none" && !value) {
        return Fault{};
    }
    if (kind == "pause") {
        const auto length = value ? parse_milliseconds(*value, kLongestFaultMs) : kDefaultPauseMs;
        if (length) {
            return Fault{FaultKind::Pause, *length};
        }
        // Reading *value is sound here: without a value the default length would have returned
        // above.
        error = fmt::format("pause takes a length in milliseconds up to 60000, got \"{}\"", *value);
        return std::nullopt;
    }
    if (kind == "kill" && value) {
        if (*value == "random") {
            return Fault{FaultKind::Kill, 0, true};
        }
        if (const auto moment = parse_milliseconds(*value, kLongestFaultMs)) {
            return Fault{FaultKind::Kill, *moment};
        }
        error = fmt::format(
            "kill takes a moment in milliseconds after send (up to 60000) or \"random\", got "
            "\"{}\"",
            *value);
        return std::nullopt;
    }
    if (kind == "load") {
        const auto threads = value ? parse_threads(*value) : processors();
        if (threads) {
            return Fault{FaultKind::Load, 0, false, *threads};
        }
        error = fmt::format("load takes a number of threads from 1 to 256, got \"{}\"", *value);
        return std::nullopt;
    }
    // Known kinds in a wrong form end here too, such as "none:5" or "kill" without a moment.
    error = fmt::format(
        "unknown fault \"{}\": use none, pause[:MS], kill:MS, kill:random or load[:THREADS]", text);
    return std::nullopt;
}

std::string fault_text(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::None:
            return "none";
        case FaultKind::Pause:
            return fmt::format("pause:{}", fault.milliseconds);
        case FaultKind::Kill:
            return fault.random_moment ? "kill:random" : fmt::format("kill:{}", fault.milliseconds);
        case FaultKind::Load:
            return fmt::format("load:{}", fault.threads);
    }
    return "?";
}

FaultTimer::FaultTimer(std::chrono::microseconds delay, std::function<void()> fire,
                       std::function<void()> cancelled) {
    // Taken before the thread starts, so a slow thread start does not lengthen the delay.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    thread_ =
        std::thread([this, deadline, fire = std::move(fire), cancelled = std::move(cancelled)] {
            std::unique_lock lock(mutex_);
            const bool was_cancelled =
                changed_.wait_until(lock, deadline, [this] { return cancel_; });
            if (was_cancelled) {
                if (cancelled) {
                    cancelled();
                }
            } else {
                // Both callbacks run with mutex_ held, so they must not call wait() on this timer
                // or destroy it: either would block forever.
                fire();
            }
            // Set after the callback has returned, so wait() also means that its effect is
            // complete.
            done_ = true;
            changed_.notify_all();
        });
}

// Cancelling after the timer has fired changes nothing. If the callback is running, this blocks
// until it ends.
FaultTimer::~FaultTimer() {
    {
        const std::lock_guard lock(mutex_);
        cancel_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Does not cut the delay short: with 200 ms to go, it blocks for those 200 ms.
void FaultTimer::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
}

CpuLoad::CpuLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            // Relaxed order is enough, as the flag guards no other data.
            while (!stop_.load(std::memory_order_relaxed)) {
            }
        });
    }
}

CpuLoad::~CpuLoad() {
    stop_.store(true);
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

}  // namespace explorer
