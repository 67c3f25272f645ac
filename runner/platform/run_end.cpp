/*
 * Keeps the end of a run in one atomic word, changed only by compare-and-swap, so that of several
 * threads or handlers racing to end the process one wins. Once a claim succeeds, no transition
 * leads back to Unwatched or Watching, and later calls of watch fail. The catcher's slot, the
 * process id and the watcher's id are atomics of their own beside that word, so a change of stage
 * leaves them as they are.
 */
#include "runner/platform/run_end.hpp"

namespace testrun::platform {

namespace {

// Initialized at compile time, so a handler can use it before any dynamic initializer has run.
constinit RunEnd g_run_end;

}  // namespace

RunEnd& run_end() noexcept {
    return g_run_end;
}

bool RunEnd::watch(std::int64_t process_id) noexcept {
    if (catcher_lives_.exchange(true)) {
        return false;
    }
    std::uint64_t unwatched = word(RunEndStage::Unwatched, 0);
    if (!state_.compare_exchange_strong(unwatched, word(RunEndStage::Watching, 0))) {
        // This call took the slot just above, so it must free it, or no later catcher could watch.
        catcher_lives_.store(false);
        return false;
    }
    process_.store(process_id);
    return true;
}

bool RunEnd::unwatch() noexcept {
    std::uint64_t watching = word(RunEndStage::Watching, 0);
    return state_.compare_exchange_strong(watching, word(RunEndStage::Unwatched, 0));
}

// The slot is freed last: a catcher that takes it next cannot have its own ids overwritten by
// these zeros.
void RunEnd::drop_catcher() noexcept {
    process_.store(0);
    watcher_thread_.store(0);
    catcher_lives_.store(false);
}

Claim RunEnd::claim(std::uint64_t claimant) noexcept {
    std::uint64_t seen = state_.load();
    for (;;) {
        const RunEndStage stage = stage_of(seen);
        if (stage != RunEndStage::Watching && stage != RunEndStage::Unwatched) {
            return Claim::Lost;
        }
        const bool watched = stage == RunEndStage::Watching;
        const std::uint64_t claimed =
            word(watched ? RunEndStage::Ending : RunEndStage::Alone, claimant);
        // A failed exchange reloads `seen`, so the stage is judged afresh: a run unwatched in the
        // meantime is claimed as Alone. Claimant 5 makes 0x502 from Watching and 0x505 from
        // Unwatched.
        if (state_.compare_exchange_weak(seen, claimed)) {
            return watched ? Claim::Watched : Claim::Alone;
        }
    }
}

bool RunEnd::claim_watched(std::uint64_t claimant) noexcept {
    std::uint64_t watching = word(RunEndStage::Watching, 0);
    // The strong form, as there is no loop: a spurious failure would lose the interruption.
    return state_.compare_exchange_strong(watching, word(RunEndStage::Ending, claimant));
}

bool RunEnd::advance(RunEndStage from, RunEndStage to) noexcept {
    std::uint64_t seen = state_.load();
    while (stage_of(seen) == from) {
        // The shift carries the claimant over: 0x502 becomes 0x503 when announced.
        if (state_.compare_exchange_weak(seen, word(to, seen >> 8))) {
            return true;
        }
    }
    return false;
}

void RunEnd::announce() noexcept {
    advance(RunEndStage::Ending, RunEndStage::Announced);
}

void RunEnd::close() noexcept {
    // An ending closed before it was announced goes straight from Ending to Closed.
    advance(RunEndStage::Announced, RunEndStage::Closed) ||
        advance(RunEndStage::Ending, RunEndStage::Closed);
}

RunEndStage RunEnd::stage() const noexcept {
    return stage_of(state_.load());
}

std::uint64_t RunEnd::claimant() const noexcept {
    return state_.load() >> 8;
}

bool RunEnd::watched() const noexcept {
    const RunEndStage stage = this->stage();
    return stage != RunEndStage::Unwatched && stage != RunEndStage::Alone;
}

bool RunEnd::ending() const noexcept {
    const RunEndStage stage = this->stage();
    return stage != RunEndStage::Unwatched && stage != RunEndStage::Watching;
}

bool RunEnd::watches_process(std::int64_t process_id) const noexcept {
    return process_.load() == process_id;
}

void RunEnd::set_watcher(std::uint64_t thread_id) noexcept {
    watcher_thread_.store(thread_id);
}

bool RunEnd::is_watcher(std::uint64_t thread_id) const noexcept {
    return watcher_thread_.load() == thread_id;
}

void RunEnd::note_progress() noexcept {
    progress_.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t RunEnd::progress() const noexcept {
    return progress_.load(std::memory_order_relaxed);
}

void RunEnd::note_failed_run() noexcept {
    // Nothing sets this back, so one failed run marks the process for good.
    run_failed_.store(true);
}

bool RunEnd::run_failed() const noexcept {
    return run_failed_.load();
}

std::string_view stage_name(RunEndStage stage) noexcept {
    switch (stage) {
        case RunEndStage::Unwatched:
            return "Unwatched";
        case RunEndStage::Watching:
            return "Watching";
        case RunEndStage::Ending:
            return "Ending";
        case RunEndStage::Announced:
            return "Announced";
        case RunEndStage::Closed:
            return "Closed";
        case RunEndStage::Alone:
            return "Alone";
    }
    return "?";
}

}  // namespace testrun::platform
