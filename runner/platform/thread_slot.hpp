#pragma once
// A thread's own value of T, for a `thread_local constinit` variable: the slot has no destructor
// of its own, so a thread that never sets it pays nothing at its end, and one that does has the
// value destroyed by a thread-exit hook rather than a C++ thread-exit registration (see
// thread_exit.hpp for why). On Windows the value's destructor does it, as below.

#include <new>
#include <utility>

#include "runner/platform/thread_exit.hpp"

namespace testrun {

template <class T>
class ThreadSlot : private platform::ThreadExitHook {
  public:
    constexpr ThreadSlot() noexcept : ThreadExitHook{&end, nullptr} {}
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
#if defined(_WIN32)
    // MinGW emulates thread storage, and the thread-exit calls that reach it are the C++
    // runtime's destructors of thread_local objects (keep_thread_storage_for_its_destructors).
    ~ThreadSlot() {
        if (live_) {
            live_ = false;
            value()->~T();
        }
    }
#endif

    // The thread's value; T() when it was never set.
    T get() const {
        return live_ ? *value() : T();
    }

    // Whether the thread's value is set and not empty.
    explicit operator bool() const noexcept {
        return live_ && static_cast<bool>(*value());
    }

    // The value, for a slot known to be set (operator bool).
    const T& operator*() const noexcept {
        return *value();
    }

    // Puts `replacement` in place and returns the value it replaces.
    T exchange(T replacement) {
        if (!live_) {
            if (!replacement) {
                return T();
            }
            ::new (static_cast<void*>(storage_)) T();
            live_ = true;
#if !defined(_WIN32)
            platform::at_thread_exit(*this);
#endif
        }
        return std::exchange(*value(), std::move(replacement));
    }

  private:
    // The slot is empty before the value's destructor runs, which may set it again.
    static void end(platform::ThreadExitHook& hook) {
        auto& slot = static_cast<ThreadSlot&>(hook);
        const T last = std::move(*slot.value());
        slot.value()->~T();
        slot.live_ = false;
    }

    T* value() noexcept {
        return std::launder(reinterpret_cast<T*>(storage_));
    }
    const T* value() const noexcept {
        return std::launder(reinterpret_cast<const T*>(storage_));
    }

    alignas(T) unsigned char storage_[sizeof(T)]{};
    bool live_ = false;
};

}  // namespace testrun
