#pragma once
// A lock that remembers a thread failing while it held it. Taking a poisoned lock yields an
// error that still grants access, so a caller can decide to go on (the run loop copies a
// poisoned output buffer all the same) or fail with it.

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "testrun/expected.hpp"
#include "testrun/operand.hpp"
#include "testrun/patient_lock.hpp"

namespace testrun {

template <class T>
class PoisonMutex;

template <class T>
class PoisonGuard {
  public:
    PoisonGuard(PoisonGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    PoisonGuard& operator=(PoisonGuard&&) = delete;
    ~PoisonGuard() {
        if (owner_ == nullptr) {
            return;
        }
        // Released while unwinding from a failure that began after the lock was taken.
        if (std::uncaught_exceptions() > exceptions_at_lock_) {
            owner_->poisoned_ = true;
        }
        owner_->mutex_.unlock();
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

  private:
    friend class PoisonMutex<T>;
    explicit PoisonGuard(PoisonMutex<T>* owner) noexcept
        : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex<T>* owner_;
    int exceptions_at_lock_;
};

// The error of taking a poisoned lock. It holds the guard, so that the lock stays taken for as
// long as the error is around, as it would for the value of a lock that succeeded.
template <class Guard>
class PoisonError {
  public:
    explicit PoisonError(Guard guard) : guard_(std::move(guard)) {}

  private:
    Guard guard_;
};

inline constexpr const char* kPoisonErrorRendering = "PoisonError { .. }";

template <class Guard>
struct Diagnostic<PoisonError<Guard>> {
    static std::string render(const PoisonError<Guard>&) { return kPoisonErrorRendering; }
};

template <class T>
class PoisonMutex {
  public:
    using Guard = PoisonGuard<T>;

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}

    Expected<Guard, PoisonError<Guard>> lock() {
        mutex_.lock();
        Guard guard(this);
        if (poisoned_) {
            return Unexpected(PoisonError<Guard>(std::move(guard)));
        }
        return guard;
    }

    // Access whether or not the lock is poisoned.
    Guard lock_ignoring_poison() {
        mutex_.lock();
        return Guard(this);
    }

    // The same, when the lock can be had within `patience`: for a reader that must not hang on a
    // lock whose holder may never come back (a thread stopped by a crash).
    std::optional<Guard> try_lock_ignoring_poison_for(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> hold = lock_within(mutex_, patience);
        if (!hold.owns_lock()) {
            return std::nullopt;
        }
        hold.release();  // the guard unlocks
        return Guard(this);
    }

    bool is_poisoned() const noexcept { return poisoned_; }

  private:
    friend class PoisonGuard<T>;
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read only under mutex_
    T value_{};
};

}  // namespace testrun
