#pragma once
// An unbounded multi-producer channel: workers send, the run loop receives (and, after a crash,
// the crash watcher takes what is left).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "testrun/patient_lock.hpp"

namespace testrun {

template <class T>
class Channel {
  public:
    void send(T value) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
    }

    T receive() {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [this] { return !queue_.empty(); });
        return pop_front();
    }

    // Puts the next value in `into`, or leaves `into` as it is once `deadline` has passed without
    // one. Received in place, a large value moves once.
    void receive_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& into) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (ready_.wait_until(hold, deadline, [this] { return !queue_.empty(); })) {
            into.emplace(std::move(queue_[head_]));
            drop_front();
        }
    }

    // The next value when one is waiting, without waiting for one; nothing as well when the lock
    // stays taken for `patience` (a sender may have been stopped while it held the lock).
    std::optional<T> try_receive_within(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> hold = lock_within(mutex_, patience);
        if (!hold.owns_lock() || queue_.empty()) {
            return std::nullopt;
        }
        return pop_front();
    }

  private:
    // The values wait in a vector that is emptied as soon as the receiver has taken them all
    // (so queue_ is empty exactly when no value waits), and it keeps its room: a deque would
    // allocate for every large value sent.
    T pop_front() {
        T value = std::move(queue_[head_]);
        drop_front();
        return value;
    }
    void drop_front() {
        if (++head_ == queue_.size()) {
            queue_.clear();
            head_ = 0;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<T> queue_;
    std::size_t head_ = 0;  // the first value not yet received
};

}  // namespace testrun
