#include "runner/run/ending_watch.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "runner/platform/ending_patience.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/patient_lock.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr const char* kWatcherName = "ending watcher";
constexpr const char* kInterruptWaiterName = "interrupt end";
constexpr std::size_t kInterruptWaiterStack = 64 * 1024;

constexpr std::string_view kBoardUnreadNote =
    "note: the tests under way are unknown: the runner's list of them stayed locked\n";

std::string thread_part(std::string_view name, std::uint64_t id) {
    return id == 0 ? fmt::format("thread '{}'", name) : fmt::format("thread '{}' ({})", name, id);
}

// An interruption happens to the whole run, on no thread of its own.
bool of_the_run(const Happening& happening) {
    return happening.thread_name.empty();
}

// What ended the run, where no test is to blame: "thread 'main' (4242) crashed: ...", or
// "interrupted by SIGTERM (signal 15)".
std::string unblamed_ending(const Happening& happening) {
    if (of_the_run(happening)) {
        return happening.what;
    }
    return fmt::format("{} {}", thread_part(happening.thread_name, happening.thread_id),
                       happening.what);
}

std::string headline(const EndingStory& story) {
    const Happening& happening = story.happening;
    if (story.blamed == nullptr) {
        return of_the_run(happening) ? fmt::format("\nthe run was {}\n", happening.what)
                                     : fmt::format("\n{}\n", unblamed_ending(happening));
    }
    return fmt::format("\ntest {} {} on {}\n", story.blamed->desc.name.text, happening.what,
                       thread_part(happening.thread_name, happening.thread_id));
}

std::string still_running_lines(const std::vector<RunningTest>& running,
                                const RunningTest* blamed) {
    std::string lines;
    for (const RunningTest& test : running) {
        if (blamed == nullptr || test.id != blamed->id) {
            lines += fmt::format("test {} was still running on {}\n", test.desc.name.text,
                                 thread_part(test.thread_name, test.thread_id));
        }
    }
    return lines;
}

using platform::EndingKind;

bool ended_by_exit(const platform::EndingRecord& record) {
    return record.kind == EndingKind::Exit || record.kind == EndingKind::QuickExit;
}

// Every test under way ends with the process: nothing in it caused the end.
bool ends_every_running_test(const platform::EndingRecord& record) {
    return ended_by_exit(record) || record.kind == EndingKind::Interrupt;
}

TestOutcome outcome_for(const platform::EndingRecord& record, std::string message) {
    switch (record.kind) {
        case EndingKind::Exit:
        case EndingKind::QuickExit:
            return TestOutcome::ended_process(std::move(message));
        case EndingKind::Timeout:
            return TestOutcome::timed_out(std::move(message));
        case EndingKind::Interrupt:
            return TestOutcome::interrupted(std::move(message));
        case EndingKind::Signal:
        case EndingKind::Exception:
            break;
    }
    return TestOutcome::crashed(std::move(message));
}

// A copy with room for the note the run adds at its end, which would otherwise copy it again.
std::string copy_for_report(const std::string& output) {
    constexpr std::size_t kNoteRoom = 512;
    std::string copy;
    copy.reserve(output.size() + kNoteRoom);
    copy += output;
    return copy;
}

std::string captured_output(const RunningTest& test) {
    return test.capture ? test.capture->contents_within(patience::kCapture).value_or(std::string())
                        : std::string();
}

// Lets the ended thread go however the watcher leaves its report.
class Release {
  public:
    explicit Release(platform::EndingCatcher& catcher) : catcher_(catcher) {}
    ~Release() { catcher_.release_ended_thread(); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

  private:
    platform::EndingCatcher& catcher_;
};

void write_stderr(std::string_view text) {
    static_cast<void>(write_all_fd(kStderrFd, text));
}

// A test that printed a great deal must not keep the ended thread past its patience: the
// output goes out piece by piece, and what the time does not allow is left out with a note.
void write_stderr_until(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    constexpr std::size_t kPiece = 64 * 1024;
    while (!text.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            write_stderr(
                fmt::format("\nnote: the last {} bytes of the captured output are left "
                            "out: the crash report ran out of time\n",
                            text.size()));
            return;
        }
        const std::string_view piece = text.substr(0, kPiece);
        if (!write_all_fd(kStderrFd, piece)) {
            return;
        }
        platform::note_watcher_progress();
        text.remove_prefix(piece.size());
    }
}

// The blamed test's output as ending_story_output has it, written from the buffer itself where
// it is valid UTF-8 rather than from a copy.
void write_story_output_until(const EndingStory& story,
                              std::chrono::steady_clock::time_point deadline) {
    if (story.blamed == nullptr || !story.output || story.output->empty()) {
        write_stderr(ending_story_output(story));
        return;
    }
    write_stderr(fmt::format("---- {} stdout ----\n", story.blamed->desc.name.text));
    if (is_valid_utf8(*story.output)) {
        write_stderr_until(*story.output, deadline);
    } else {
        write_stderr_until(utf8_lossy(*story.output), deadline);
    }
    write_stderr("\n");
}

}  // namespace

const RunningTest* blamed_test(const platform::EndingRecord& record,
                               const std::vector<RunningTest>& running) {
    for (const RunningTest& test : running) {
        if (record.test_mark == test_mark_of(test.id)) {
            return &test;
        }
    }
    const bool unclaimed = record.test_mark == 0 && !record.main_thread;
    return unclaimed && running.size() == 1 ? &running.front() : nullptr;
}

Happening happening_of(const platform::EndingRecord& record) {
    return Happening{platform::what_happened(record), std::string(record.name()), record.thread_id};
}

std::string ending_message(const Happening& happening) {
    if (of_the_run(happening)) {
        return happening.what;
    }
    return fmt::format("{} on thread '{}'", happening.what, happening.thread_name);
}

std::string ending_story_head(const EndingStory& story) {
    std::string text = headline(story);
    return text + (story.running ? still_running_lines(*story.running, story.blamed)
                                 : std::string(kBoardUnreadNote));
}

std::string ending_story_output(const EndingStory& story) {
    if (story.blamed == nullptr) {
        return {};
    }
    const std::string& name = story.blamed->desc.name.text;
    if (!story.output) {
        return fmt::format(
            "note: the captured output of {} could not be read: its buffer stayed locked\n", name);
    }
    if (story.output->empty()) {
        return {};
    }
    return fmt::format("---- {} stdout ----\n{}\n", name, utf8_lossy(*story.output));
}

EndingWatch::EndingWatch(std::shared_ptr<TestBoard> board, CloseReports close_reports,
                         std::string timeout)
    : board_(std::move(board)),
      close_reports_(std::move(close_reports)),
      timeout_(std::move(timeout)) {
    if (!catcher_.active()) {
        return;
    }
    auto started = spawn_thread(kWatcherName, kDefaultStackSize, [this] { watch(); });
    if (started) {
        watcher_.emplace(std::move(started).value());
    } else {
        catcher_.stop();
    }
}

EndingWatch::~EndingWatch() {
    catcher_.stop();
    if (watcher_) {
        watcher_->join();
    }
}

void EndingWatch::end_at_timeout(std::size_t id, const TestDescriptor& desc) {
    timed_out_.emplace(RunningTest{id, desc, nullptr, desc.name.text, 0});
    if (platform::hand_over_timeout(test_mark_of(id))) {
        platform::end_process_now(platform::kFailureStatus);
    }
    // Another thread's ending came first, and ends the process.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void EndingWatch::note_failed_run() noexcept {
    if (catcher_.active()) {
        platform::note_run_failed();
    }
}

void EndingWatch::watch() {
    const std::optional<platform::EndingRecord> record = catcher_.wait_for_ending();
    if (!record) {
        return;
    }
    const bool waited_for = record->kind != EndingKind::Interrupt ||
                            !platform::kInterruptWaiterNeeded || start_interrupt_waiter(*record);
    {
        const Release release(catcher_);
        report(*record);
    }
    if (!waited_for) {
        platform::end_by_interrupt(record->code);
    }
}

bool EndingWatch::start_interrupt_waiter(const platform::EndingRecord& record) {
    const std::uint32_t code = record.code;
    // Let go at once: it ends the process.
    return spawn_thread(kInterruptWaiterName, kInterruptWaiterStack,
                        [code] { platform::end_after_interrupt_report(code); })
        .has_value();
}

// An interruption is put on no test; a test past its timeout on itself, even where it has left
// the board or not reached it yet; anything else on the test whose thread it happened on.
const RunningTest* EndingWatch::blame(
    const platform::EndingRecord& record,
    const std::optional<std::vector<RunningTest>>& running) const {
    const RunningTest* blamed = nullptr;
    if (running && record.kind != EndingKind::Interrupt) {
        blamed = blamed_test(record, *running);
    }
    if (blamed == nullptr && record.kind == EndingKind::Timeout && timed_out_) {
        blamed = &*timed_out_;
    }
    return blamed;
}

// A test past its timeout is told on the thread that runs it; an interruption on none;
// anything else where it happened.
Happening EndingWatch::happening_for(const platform::EndingRecord& record,
                                     const RunningTest* blamed) const {
    if (record.kind == EndingKind::Interrupt) {
        return Happening{platform::what_happened(record), std::string(), 0};
    }
    if (record.kind != EndingKind::Timeout || blamed == nullptr) {
        return happening_of(record);
    }
    return Happening{fmt::format("timed out: still running after {} s", timeout_),
                     blamed->thread_name, blamed->thread_id};
}

// The blamed test; for an exit or an interruption that no test can be blamed for, every test
// still running, since the process ends under them. What no test is failed for ends the run.
ReportClosing EndingWatch::closing_for(const platform::EndingRecord& record,
                                       const Happening& happening,
                                       const std::vector<RunningTest>& running,
                                       const RunningTest* blamed,
                                       const std::optional<std::string>& output) const {
    ReportClosing closing;
    const std::string message = ending_message(happening);
    if (blamed != nullptr) {
        closing.ended.push_back(EndedTest{blamed->id, blamed->desc, outcome_for(record, message),
                                          output ? copy_for_report(*output) : std::string()});
    } else if (ends_every_running_test(record)) {
        for (const RunningTest& test : running) {
            closing.ended.push_back(
                EndedTest{test.id, test.desc, outcome_for(record, message), captured_output(test)});
        }
    }
    if (closing.ended.empty()) {
        closing.run_ending = unblamed_ending(happening);
    }
    return closing;
}

// The ending's story, in the order of the state machine: its head (Announced), the closed
// reports (Closed, as the caller lets the ended thread go), the blamed test's output.
void EndingWatch::report(const platform::EndingRecord& record) {
    const auto woken = std::chrono::steady_clock::now();
    const std::optional<std::vector<RunningTest>> running = board_->read_within(patience::kBoard);
    const RunningTest* blamed = blame(record, running);
    std::optional<std::string> output;
    if (blamed != nullptr) {
        output =
            blamed->capture ? blamed->capture->contents_within(patience::kCapture) : std::string();
    }
    const Happening happening = happening_for(record, blamed);
    const EndingStory story{happening, running, blamed, output};
    write_stderr(ending_story_head(story));
    catcher_.note_announced();
    // The reports are closed before the output is copied: they are what a reader of the run
    // depends on.
    if (!close_reports_(closing_for(record, happening, running.value_or(std::vector<RunningTest>()),
                                    blamed, output))) {
        write_stderr(kReportsNotClosedNote);
    }
    write_story_output_until(story, woken + patience::kOutputCopy);
}

}  // namespace testrun
