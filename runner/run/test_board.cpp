/*
 * Keeps the list of tests in progress behind one mutex. enter() adds an entry and marks the
 * calling thread, and the Presence it returns undoes both when it ends, by way of leave(). A
 * test's mark is its id plus one, which leaves 0 free for "no test". The same marks decide, as a
 * test leaves, whether the crash handlers must be armed again. A reader gets a copy of the list
 * through read_within(), so it holds the lock just while copying.
 */
#include "runner/run/test_board.hpp"

#include <algorithm>
#include <utility>

#include "runner/platform/crash_signals.hpp"
#include "runner/thread/thread_state.hpp"
#include "testrun/patient_lock.hpp"
#include "testrun/thread.hpp"

namespace testrun {

// The source is left with a null board, so its destructor does nothing and the test is taken off
// once.
TestBoard::Presence::Presence(Presence&& other) noexcept
    : board_(std::exchange(other.board_, nullptr)),
      id_(other.id_),
      previous_mark_(other.previous_mark_) {}

void TestBoard::Presence::end() noexcept {
    if (board_ != nullptr) {
        // Undone in the reverse order of enter(): while this thread carries the test's mark, the
        // entry is still on the board.
        platform::set_current_test_mark(previous_mark_);
        // board_ is cleared before leave() runs, so a second end(), or the destructor after an
        // explicit one, finds null and does nothing.
        std::exchange(board_, nullptr)->leave(id_);
    }
}

TestBoard::TestBoard() : runner_thread_id_(current_thread_id()) {}

TestBoard::Presence TestBoard::enter(std::size_t id, const TestDescriptor& desc,
                                     CaptureHandle capture) {
    // A worker's name is its state's: a copy would cost a long name an allocation on the worker.
    const std::string* started_name = started_thread_name();
    // Built before the lock is taken, so that fetching and copying a name does not keep the other
    // threads waiting.
    Entry entry{id,
                &desc,
                std::move(capture),
                started_name,
                started_name != nullptr ? std::string() : thread_report_name(),
                current_thread_id()};
    {
        const std::lock_guard<std::mutex> hold(lock_);
        running_.push_back(std::move(entry));
    }
    const std::uint64_t previous_mark = platform::current_test_mark();
    platform::set_current_test_mark(test_mark_of(id));
    return Presence(this, id, previous_mark);
}

void TestBoard::leave(std::size_t id) noexcept {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find_if(running_.begin(), running_.end(),
                                 [id](const Entry& entry) { return entry.id == id; });
    if (at != running_.end()) {
        // Must come before the erase: the iterator refers to the entry being erased, and
        // rearm_after() reads its id and thread.
        rearm_after(*at);
        running_.erase(at);
    }
}

void TestBoard::rearm_after(const Entry& leaving) const noexcept {
    if (leaving.thread_id == runner_thread_id_) {
        platform::rearm_crash_handlers();
        return;
    }
    const std::optional<std::uint64_t> changed_by = platform::crash_handlers_changed_by();
    if (!changed_by) {
        return;
    }
    // The leaving test is still in running_, so it is ruled out by its own mark first; otherwise
    // the search would find it and take it for a running changer. Say the handlers were changed
    // under mark 8, which is test 7. When test 4 leaves while 7 runs, they stay as they are; when
    // 7 itself leaves, they are armed again.
    const bool changer_still_runs =
        *changed_by != test_mark_of(leaving.id) &&
        std::any_of(running_.begin(), running_.end(),
                    [&](const Entry& entry) { return test_mark_of(entry.id) == *changed_by; });
    if (!changer_still_runs) {
        platform::rearm_crash_handlers();
    }
}

std::optional<std::vector<RunningTest>> TestBoard::read_within(std::chrono::milliseconds patience) {
    const std::unique_lock<std::mutex> hold = lock_within(lock_, patience);
    if (!hold.owns_lock()) {
        return std::nullopt;
    }
    std::vector<RunningTest> copy;
    copy.reserve(running_.size());
    for (const Entry& entry : running_) {
        // The descriptor and the name are copied by value, because the entry's pointers are good
        // just while the test is on the board and the reader uses them after the lock is released.
        copy.push_back(RunningTest{entry.id, *entry.desc, entry.capture, entry.thread_name(),
                                   entry.thread_id});
    }
    return copy;
}

}  // namespace testrun
