#pragma once
// Taking a lock whose holder may never let go: a thread stopped by a crash keeps whatever it
// held. The crash watcher takes every lock this way, so that it gives up instead of hanging.

#include <chrono>
#include <mutex>
#include <thread>

namespace testrun {

// Holds `mutex` when it came free within `patience`; does not own it otherwise. Tried every
// millisecond rather than waited for with a timed lock: plain mutexes serve, and the thread
// sanitizer sees every taking (it does not see the clock-bound lock timed mutexes use).
template <class Mutex>
std::unique_lock<Mutex> lock_within(Mutex& mutex, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock<Mutex> hold(mutex, std::try_to_lock);
    while (!hold.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        static_cast<void>(hold.try_lock());
    }
    return hold;
}

}  // namespace testrun
