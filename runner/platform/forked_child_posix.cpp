#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

#include "runner/platform/forked_child.hpp"
#include "runner/platform/run_end.hpp"

namespace testrun::platform {

namespace {

std::atomic<bool> g_forked_child{false};

void on_fork_in_child() {
    g_forked_child.store(true, std::memory_order_relaxed);
}

// The names of the tests under way, by their marks. A slot is shared by marks that leave the
// same remainder, which only tests far apart in the run's order can have, both under way at
// once: the later note takes the slot, and the earlier test is then left unnamed.
constexpr std::size_t kNameSlots = 1024;

struct NameSlot {
    std::atomic<std::uint64_t> mark{0};
    std::atomic<const char*> name{nullptr};
    std::atomic<std::size_t> length{0};
};

std::array<NameSlot, kNameSlots> g_names;

// Locks taken over each fork, in the order they were given; set up before any thread but the
// main one exists.
constexpr std::size_t kHeldLocks = 4;
std::array<std::mutex*, kHeldLocks> g_held{};
std::atomic<std::size_t> g_held_count{0};

void take_held_locks() {
    for (std::size_t i = 0; i < g_held_count.load(); ++i) {
        g_held[i]->lock();
    }
}

void let_go_held_locks() {
    for (std::size_t i = g_held_count.load(); i > 0; --i) {
        g_held[i - 1]->unlock();
    }
}

NameSlot& slot_of(std::uint64_t mark) noexcept {
    return g_names[mark % kNameSlots];
}

}  // namespace

void notice_forks() noexcept {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, on_fork_in_child); });
}

void hold_across_forks(std::mutex& lock) noexcept {
    static std::once_flag registered;
    std::call_once(registered,
                   [] { pthread_atfork(take_held_locks, let_go_held_locks, let_go_held_locks); });
    const std::size_t at = g_held_count.load();
    if (at < kHeldLocks) {
        g_held[at] = &lock;
        g_held_count.store(at + 1);
    }
}

bool in_forked_child() noexcept {
    return g_forked_child.load(std::memory_order_relaxed);
}

void end_forked_child(bool failed) noexcept {
    _exit(failed ? kFailureStatus : 0);
}

ForkNote::ForkNote(std::uint64_t test_mark, std::string_view name) noexcept : mark_(test_mark) {
    NameSlot& slot = slot_of(mark_);
    slot.mark.store(0, std::memory_order_relaxed);
    slot.name.store(name.data(), std::memory_order_relaxed);
    slot.length.store(name.size(), std::memory_order_relaxed);
    slot.mark.store(mark_, std::memory_order_release);
}

ForkNote::~ForkNote() {
    std::uint64_t noted = mark_;
    slot_of(mark_).mark.compare_exchange_strong(noted, 0);
}

void add_forked_child(FixedText& text, std::uint64_t test_mark) noexcept {
    text.add("forked child ");
    text.add_decimal(static_cast<std::uint64_t>(getpid()));
    const NameSlot& slot = slot_of(test_mark);
    if (test_mark != 0 && slot.mark.load(std::memory_order_acquire) == test_mark) {
        text.add(" of test ");
        text.add(std::string_view(slot.name.load(std::memory_order_relaxed),
                                  slot.length.load(std::memory_order_relaxed)));
    }
}

}  // namespace testrun::platform
