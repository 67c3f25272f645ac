/*
 * Keeps a locked list of the tests under way and, on a thread of its own, turns a crash into a
 * report. Worker threads put a test on the board and mark themselves with its id; ending the
 * presence undoes both. The watcher sleeps in the catcher until a crash record arrives, copies the
 * board, matches the record's mark to a test and writes the story to standard error. When a test
 * is blamed, it then hands that test to the callback that closes the reports. The crashed thread
 * is released last, once the report is done.
 */
#include "runner/run/crash_watch.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "runner/thread/thread_state.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/patient_lock.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr const char* kWatcherName = "crash watcher";

constexpr std::string_view kBoardUnreadNote =
    "note: the tests under way are unknown: the runner's list of them stayed locked\n";

std::string thread_part(std::string_view name, std::uint64_t id) {
    return fmt::format("thread '{}' ({})", name, id);
}

std::string headline(const CrashStory& story) {
    const platform::CrashRecord& record = story.record;
    if (story.blamed == nullptr) {
        char buffer[platform::kCrashThreadNameSize + 128];
        FixedText line(buffer);
        platform::add_thread_crash_line(line, record);
        return std::string(line.text());
    }
    // The leading newline puts the headline on a line of its own even when earlier output stopped
    // mid-line.
    return fmt::format("\ntest {} crashed: {} on {}\n", story.blamed->desc.name.text,
                       platform::crash_cause(record), thread_part(record.name(), record.thread_id));
}

// Tests are compared by id, and a null `blamed` leaves none out: with 3, 5 and 8 running and 5
// blamed, lines appear for 3 and 8.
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

std::string output_part(const CrashStory& story) {
    if (story.blamed == nullptr) {
        return {};
    }
    const std::string& name = story.blamed->desc.name.text;
    // Nothing in `output` means the buffer could not be read and earns a note; an empty string
    // means the test printed nothing and adds no section.
    if (!story.output) {
        return fmt::format(
            "note: the captured output of {} could not be read: its buffer stayed locked\n", name);
    }
    if (story.output->empty()) {
        return {};
    }
    return fmt::format("---- {} stdout ----\n{}\n", name, utf8_lossy(*story.output));
}

// Lets the crashed thread go however the watcher leaves its report.
class Release {
  public:
    explicit Release(platform::CrashCatcher& catcher) : catcher_(catcher) {}
    ~Release() { catcher_.release_crashed_thread(); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

  private:
    platform::CrashCatcher& catcher_;
};

void write_stderr(std::string_view text) {
    // A failed write is dropped so that the steps after it, closing the reports among them, still
    // run.
    static_cast<void>(write_all_fd(kStderrFd, text));
}

}  // namespace

// The source is left without a board, so its destructor does nothing and the test leaves the board
// once.
CrashBoard::Presence::Presence(Presence&& other) noexcept
    : board_(std::exchange(other.board_, nullptr)),
      id_(other.id_),
      previous_mark_(other.previous_mark_) {}

// Must run on the thread that entered, since the mark it restores is the calling thread's.
// Clearing `board_` makes a second call, such as the destructor's after an explicit end, do
// nothing.
void CrashBoard::Presence::end() noexcept {
    if (board_ != nullptr) {
        platform::set_current_test_mark(previous_mark_);
        std::exchange(board_, nullptr)->leave(id_);
    }
}

CrashBoard::Presence CrashBoard::enter(std::size_t id, const TestDescriptor& desc,
                                       CaptureHandle capture) {
    // A worker's name is its state's: a copy would cost a long name an allocation on the worker.
    const std::string* started_name = started_thread_name();
    // Built before the lock is taken, so copying a thread name does not hold up the other workers
    // or the watcher.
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
    // The mark is set once the entry is on the board, so a crash carrying it can be matched. The
    // earlier mark is kept for a test started inside another one, whose thread then returns to the
    // outer test's mark.
    const std::uint64_t previous_mark = platform::current_test_mark();
    platform::set_current_test_mark(test_mark_of(id));
    return Presence(this, id, previous_mark);
}

void CrashBoard::leave(std::size_t id) noexcept {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::find_if(running_.begin(), running_.end(),
                                 [id](const Entry& entry) { return entry.id == id; });
    if (at != running_.end()) {
        running_.erase(at);
    }
}

std::optional<std::vector<RunningTest>> CrashBoard::read_within(
    std::chrono::milliseconds patience) {
    // A plain lock could block forever if the crash stopped a thread that was inside `enter` or
    // `leave`.
    const std::unique_lock<std::mutex> hold = lock_within(lock_, patience);
    if (!hold.owns_lock()) {
        return std::nullopt;
    }
    // Descriptors and names are copied under the lock because entries only point to them, and a
    // test may leave as soon as it is released.
    std::vector<RunningTest> copy;
    copy.reserve(running_.size());
    for (const Entry& entry : running_) {
        copy.push_back(RunningTest{entry.id, *entry.desc, entry.capture, entry.thread_name(),
                                   entry.thread_id});
    }
    return copy;
}

// The result points into `running`, which must outlive it. Mark 8 finds test 7; a mark whose test
// has left the board finds none, even if a single test is running, because the fallback needs mark
// 0.
const RunningTest* blamed_test(const platform::CrashRecord& record,
                               const std::vector<RunningTest>& running) {
    for (const RunningTest& test : running) {
        if (record.test_mark == test_mark_of(test.id)) {
            return &test;
        }
    }
    const bool unclaimed = record.test_mark == 0 && !record.main_thread;
    return unclaimed && running.size() == 1 ? &running.front() : nullptr;
}

std::string crash_message(const platform::CrashRecord& record) {
    return fmt::format("crashed: {} on thread '{}'", platform::crash_cause(record), record.name());
}

std::string crash_story_text(const CrashStory& story) {
    std::string text = headline(story);
    text += story.running ? still_running_lines(*story.running, story.blamed)
                          : std::string(kBoardUnreadNote);
    return text + output_part(story);
}

CrashWatch::CrashWatch(std::shared_ptr<CrashBoard> board, CloseReports close_reports)
    : board_(std::move(board)), close_reports_(std::move(close_reports)) {
    if (!catcher_.active()) {
        return;
    }
    // Started last, since the new thread uses `board_` and `close_reports_` at once.
    auto started = spawn_thread(kWatcherName, kDefaultStackSize, [this] { watch(); });
    if (started) {
        watcher_.emplace(std::move(started).value());
    } else {
        catcher_.stop();
    }
}

CrashWatch::~CrashWatch() {
    // Stopping comes before the join: the watcher may be asleep waiting for a crash, and joining
    // it first would then never return.
    catcher_.stop();
    if (watcher_) {
        watcher_->join();
    }
}

void CrashWatch::watch() {
    // There is no loop: the watcher handles one crash and ends. Without a record it ends with
    // nothing written.
    if (const std::optional<platform::CrashRecord> record = catcher_.wait_for_crash()) {
        const Release release(catcher_);
        report(*record);
    }
}

void CrashWatch::report(const platform::CrashRecord& record) {
    // `blamed` points into this copy, so it has to live until the end of the function.
    const std::optional<std::vector<RunningTest>> running =
        board_->read_within(kCrashBoardPatience);
    const RunningTest* blamed = running ? blamed_test(record, *running) : nullptr;
    std::optional<std::string> output;
    if (blamed != nullptr) {
        // A test without a capture gets an empty string, not nothing, which would be told as a
        // locked buffer.
        output = blamed->capture ? blamed->capture->contents_within(kCrashCapturePatience)
                                 : std::string();
    }
    write_stderr(crash_story_text(CrashStory{record, running, blamed, output}));
    catcher_.note_announced();
    if (blamed == nullptr) {
        return;
    }
    // The record has no way to say the output was unreadable, so that case becomes empty output
    // here; the story above has already told it.
    const CrashedTest crashed{blamed->id, blamed->desc, crash_message(record),
                              output.value_or(std::string())};
    if (!close_reports_(crashed)) {
        write_stderr(kReportsNotClosedNote);
    }
}

}  // namespace testrun
