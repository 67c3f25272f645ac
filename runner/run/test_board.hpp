#pragma once
// The board of the tests under way, which the end of a run reads (runner/run/ending_watch): who
// is running on which thread, with which captured output. A test is on the board while its body
// runs; its thread, and the threads it starts, carry its mark, by which an ending is put on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/run_report/run_tally.hpp"
#include "testrun/capture.hpp"

namespace testrun {

// A test under way, as the watcher reads it off the board.
struct RunningTest {
    std::size_t id = 0;
    TestDescriptor desc;
    CaptureHandle capture;
    std::string thread_name;
    std::uint64_t thread_id = 0;
};

class TestBoard {
  public:
    // A test's place on the board; ending it (or destroying it) takes the test off and gives
    // the thread back the mark it had before.
    class Presence {
      public:
        Presence() = default;
        Presence(Presence&& other) noexcept;
        Presence& operator=(Presence&&) = delete;
        ~Presence() { end(); }
        void end() noexcept;

      private:
        friend class TestBoard;
        Presence(TestBoard* board, std::size_t id, std::uint64_t previous_mark)
            : board_(board), id_(id), previous_mark_(previous_mark) {}
        TestBoard* board_ = nullptr;
        std::size_t id_ = 0;
        std::uint64_t previous_mark_ = 0;
    };

    // On the thread that runs test `id`, for as long as it runs: the thread, and the threads it
    // starts through spawn_thread, are marked as the test's. `desc` must outlive the presence.
    Presence enter(std::size_t id, const TestDescriptor& desc, CaptureHandle capture);

    // A copy of the board, or nothing when its lock stays taken for `patience`.
    std::optional<std::vector<RunningTest>> read_within(std::chrono::milliseconds patience);

    TestBoard();

  private:
    struct Entry {
        std::size_t id;
        const TestDescriptor* desc;
        CaptureHandle capture;
        // The thread's name as its start gave it, which lasts while the test runs; or a copy.
        const std::string* started_name;
        std::string own_name;
        std::uint64_t thread_id;

        const std::string& thread_name() const {
            return started_name != nullptr ? *started_name : own_name;
        }
    };

    void leave(std::size_t id) noexcept;
    // With the lock held, as a test leaves: the crash handlers go back where that test, or one
    // that has ended, changed them; and where the test ran on the runner's own thread, that
    // thread gets the crash signals back too.
    void rearm_after(const Entry& leaving) const noexcept;

    std::mutex lock_;
    std::vector<Entry> running_;
    std::uint64_t runner_thread_id_;  // the thread that made the board, the run loop's
};

// The mark of the thread that runs test `id` (0 is no test).
inline std::uint64_t test_mark_of(std::size_t id) {
    return static_cast<std::uint64_t>(id) + 1;
}

}  // namespace testrun
