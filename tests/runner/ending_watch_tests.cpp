// The pieces of the crash report that run without a crash: which test a crash is put on, the
// story on standard error, the board of running tests, and the bounded waits on locks.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/crash_signals.hpp"
#include "runner/platform/fixed_text.hpp"
#include "runner/run/channel.hpp"
#include "runner/run/ending_watch.hpp"
#include "testrun/testrun.hpp"

namespace {

using namespace std::chrono_literals;
using testrun::RunningTest;
using testrun::TestBoard;
using testrun::platform::EndingRecord;

// The code each hand-made record starts with. Expected texts get its wording from cause(), so they
// don't spell out a platform's name for it.
constexpr std::uint32_t kSignal = 11;

// A mark of 0 means the thread belongs to no test. The fixed thread id is the "(42)" in the
// expected texts, and the kind keeps its default, so a test about exits must set it. The name is
// copied unchecked and has to fit the record's array.
EndingRecord record_of(const char* thread, std::uint64_t mark, bool main_thread = false) {
    EndingRecord record;
    record.code = kSignal;
    record.thread_id = 42;
    record.test_mark = mark;
    record.main_thread = main_thread;
    std::strcpy(record.thread_name, thread);
    return record;
}

// The thread takes the test's name, and its id is derived from the test's: id 2 gives 102. That
// keeps it apart from the 42 of the ending thread, so a text that mixes up the two shows.
RunningTest running(std::size_t id, const char* name) {
    RunningTest test;
    test.id = id;
    test.desc.name.text = name;
    test.thread_name = name;
    test.thread_id = 100 + id;
    return test;
}

std::string cause() {
    return testrun::platform::crash_cause(record_of("t", 0));
}

// Head first, then output, so that one comparison covers both parts and the line breaks between
// them.
std::string story_text(const testrun::EndingStory& story) {
    return testrun::ending_story_head(story) + testrun::ending_story_output(story);
}

}  // namespace

TR_TEST(crash_blame_goes_to_the_marked_test_else_to_the_only_one_running) {
    using testrun::test_mark_of;
    const std::vector<RunningTest> two = {running(3, "a"), running(5, "b")};
    const std::vector<RunningTest> one = {running(5, "b")};
    struct Case {
        const char* what;
        EndingRecord record;
        const std::vector<RunningTest>& board;
        const char* blamed;  // null: nobody
    };
    // A mark decides alone: 9 names no test on the board, so nobody is blamed, although only one
    // test is running. Without a mark the only running test is blamed, unless the thread is the
    // main one or a second test makes the choice ambiguous.
    const Case cases[] = {
        {"marked thread", record_of("b", test_mark_of(5)), two, "b"},
        {"helper carrying the mark", record_of("helper", test_mark_of(3)), two, "a"},
        {"unmarked thread, one test running", record_of("<unnamed>", 0), one, "b"},
        {"unmarked thread, two tests running", record_of("<unnamed>", 0), two, nullptr},
        {"main thread, one test running", record_of("main", 0, true), one, nullptr},
        {"mark of a test that has left", record_of("c", test_mark_of(9)), one, nullptr},
    };
    for (const Case& c : cases) {
        const RunningTest* blamed = testrun::blamed_test(c.record, c.board);
        // Null becomes a word on both sides, since a std::string can't be built from a null
        // pointer.
        const std::string name = blamed != nullptr ? blamed->desc.name.text : "<nobody>";
        TR_CHECK_EQ(name, std::string(c.blamed != nullptr ? c.blamed : "<nobody>"), "case: {}",
                    c.what);
    }
}

TR_TEST(crash_story_names_the_test_the_others_running_and_the_output) {
    const std::vector<RunningTest> board = {running(1, "crasher"), running(2, "slow")};
    // This is a copy of the board, while the cases blame &board[0]. The blamed test is therefore
    // not an element of the list the story reads, and leaving it out of those still running can't
    // rest on comparing addresses.
    const std::optional<std::vector<RunningTest>> read = board;
    // No value means the board could not be read, which is different from a board that was read
    // and is empty.
    const std::optional<std::vector<RunningTest>> unread;
    const testrun::Happening on_test =
        testrun::happening_of(record_of("crasher", testrun::test_mark_of(1)));
    const testrun::Happening on_main = testrun::happening_of(record_of("main", 0, true));
    // The byte 0xFF is never valid in UTF-8; the story is expected to show U+FFFD, the bytes EF BF
    // BD, in its place.
    const std::optional<std::string> printed = std::string("bad\xff line\n");
    // Empty output that was read adds nothing to the story, whereas the missing value below adds a
    // note that the buffer stayed locked.
    const std::optional<std::string> silent = std::string();
    const std::optional<std::string> locked;
    const std::string headline =
        "\ntest crasher crashed: " + cause() + " on thread 'crasher' (42)\n";
    const std::string slow = "test slow was still running on thread 'slow' (102)\n";
    struct Case {
        const char* what;
        testrun::EndingStory story;
        std::string expected;
    };
    // With nobody blamed, every test on the board is listed as still running, and the locked
    // output brings no note because there is no test it would belong to.
    const Case cases[] = {
        {"with output",
         {on_test, read, &board[0], printed},
         headline + slow + "---- crasher stdout ----\nbad\xEF\xBF\xBD line\n\n"},
        {"without output", {on_test, read, &board[0], silent}, headline + slow},
        {"output locked",
         {on_test, read, &board[0], locked},
         headline + slow +
             "note: the captured output of crasher could not be read: its buffer stayed locked\n"},
        {"no test to blame",
         {on_main, read, nullptr, locked},
         "\nthread 'main' (42) crashed: " + cause() + "\n" +
             "test crasher was still running on thread 'crasher' (101)\n" + slow},
        {"board locked",
         {on_main, unread, nullptr, locked},
         "\nthread 'main' (42) crashed: " + cause() + "\n" +
             "note: the tests under way are unknown: the runner's list of them stayed locked\n"},
    };
    for (const Case& c : cases) {
        TR_CHECK_EQ(story_text(c.story), c.expected, "case: {}", c.what);
    }
    // The message has neither the test's name, the thread id nor the line breaks of the headline.
    TR_CHECK_EQ(testrun::ending_message(on_test), "crashed: " + cause() + " on thread 'crasher'");
}

TR_TEST(exit_story_names_the_call_and_the_status_as_the_program_gave_it) {
    using testrun::platform::EndingKind;
    struct Case {
        EndingKind ending;
        std::int32_t status;
        const char* what;
    };
    const Case cases[] = {
        {EndingKind::Exit, 0, "ended the process with exit(0)"},
        {EndingKind::Exit, -1, "ended the process with exit(-1)"},
        {EndingKind::Exit, INT32_MIN, "ended the process with exit(-2147483648)"},
        {EndingKind::QuickExit, INT32_MAX, "ended the process with quick_exit(2147483647)"},
    };
    const std::vector<RunningTest> board = {running(1, "leaver")};
    const std::optional<std::vector<RunningTest>> read = board;
    const std::optional<std::string> silent = std::string();
    for (const Case& c : cases) {
        EndingRecord record = record_of("leaver", testrun::test_mark_of(1));
        record.kind = c.ending;
        // The status travels as unsigned bits and must come back signed: -1 is stored as
        // 4294967295 and has to be shown as -1 again.
        record.code = static_cast<std::uint32_t>(c.status);
        const testrun::Happening happening = testrun::happening_of(record);
        TR_CHECK_EQ(happening.what, std::string(c.what));
        TR_CHECK_EQ(story_text({happening, read, &board[0], silent}),
                    "\ntest leaver " + std::string(c.what) + " on thread 'leaver' (42)\n");
        TR_CHECK_EQ(testrun::ending_message(happening),
                    std::string(c.what) + " on thread 'leaver'");
    }
}

TR_TEST(test_board_lists_running_tests_and_marks_their_threads) {
    // Far beyond the ids of this run's own tests, whose marks the worker may start with.
    constexpr std::size_t kId = 1'000'007;
    TestBoard board;
    testrun::TestDescriptor desc;
    desc.name.text = "on_board";
    const auto capture = std::make_shared<testrun::OutputCapture>();
    std::vector<RunningTest> seen;
    std::uint64_t thread_id = 0;
    std::uint64_t helper_mark = 0;
    std::uint64_t foreign_mark = 0;
    std::uint64_t mark_before = 0;
    std::uint64_t mark_after = 0;
    // The worker fills the locals above by reference, so they must outlive it and may be read here
    // only after the join.
    auto worker = testrun::unwrap(testrun::spawn_thread("board_worker", 64 * 1024, [&] {
        thread_id = testrun::current_thread_id();
        mark_before = testrun::platform::current_test_mark();
        {
            // The inner block ends the presence before mark_after is read; the helpers are started
            // and joined while it still lasts.
            TestBoard::Presence presence = board.enter(kId, desc, capture);
            // Read from the thread that has just entered: a presence must not keep the board
            // locked, or this wait would run out and value() would throw.
            seen = board.read_within(1s).value();
            auto helper = testrun::unwrap(testrun::spawn_thread("helper", 64 * 1024, [&] {
                helper_mark = testrun::platform::current_test_mark();
            }));
            helper.join();
            std::thread([&] { foreign_mark = testrun::platform::current_test_mark(); }).join();
        }
        mark_after = testrun::platform::current_test_mark();
    }));
    TR_CHECK(!worker.join());
    TR_CHECK_EQ(seen.size(), std::size_t{1});
    TR_CHECK_EQ(seen[0].id, kId);
    TR_CHECK_EQ(seen[0].desc.name.text, std::string("on_board"));
    TR_CHECK_EQ(seen[0].thread_name, std::string("board_worker"));
    TR_CHECK_EQ(seen[0].thread_id, thread_id);
    TR_CHECK(seen[0].capture == capture);
    TR_CHECK_EQ(helper_mark, testrun::test_mark_of(kId), "threads the test starts are its own");
#if !defined(_WIN32)
    TR_CHECK_EQ(foreign_mark, testrun::test_mark_of(kId), "those it starts without the runner too");
#endif
    TR_CHECK_NE(mark_before, testrun::test_mark_of(kId));
    // Compared with the earlier mark and not with 0, because the worker may have started with a
    // mark already.
    TR_CHECK_EQ(mark_after, mark_before, "the mark goes with the presence");
    TR_CHECK(board.read_within(1s).value().empty());
}

TR_TEST(crash_watcher_waits_for_a_held_lock_only_so_long) {
    testrun::PoisonMutex<int> value(5);
    // Three states: it stays empty if the other thread never gets to its attempt, and then the
    // comparison with false below fails too.
    std::optional<bool> taken_while_held;
    {
        auto held = value.lock_ignoring_poison();
        // The attempt needs a second thread, as a thread must not try a standard mutex it already
        // holds. Joining inside the block keeps the lock held until the attempt is over.
        auto other = testrun::unwrap(testrun::spawn_thread("other", 64 * 1024, [&] {
            taken_while_held = value.try_lock_ignoring_poison_for(10ms).has_value();
        }));
        other.join();
    }
    TR_CHECK(taken_while_held == false);
    const auto free = value.try_lock_ignoring_poison_for(10ms);
    TR_CHECK(free.has_value());
    // The first star opens the optional, the second reaches the value behind the lock.
    TR_CHECK_EQ(**free, 5);
}

TR_TEST(crash_watcher_takes_what_is_left_in_the_channel) {
    testrun::Channel<int> channel;
    TR_CHECK(!channel.try_receive_within(10ms).has_value());
    channel.send(1);
    channel.send(2);
    // Values come out in the order they were sent. An empty optional equals no number, so a
    // receive that times out fails the check as well.
    for (const int expected : {1, 2}) {
        const std::optional<int> received = channel.try_receive_within(10ms);
        TR_CHECK(received == expected);
    }
    TR_CHECK(!channel.try_receive_within(10ms).has_value());
}

TR_TEST(fixed_text_cuts_what_does_not_fit) {
    // "ab" and "1234" take six of the eight places, which leaves room for just "0x" of the last
    // number: text is cut in the middle of a piece, and the whole buffer is used.
    char small[8];
    testrun::FixedText text(small);
    text.add("ab");
    text.add_decimal(1234);
    text.add_hex(0xC0000005);
    TR_CHECK_EQ(std::string(text.text()), std::string("ab12340x"));

    // Room for all 33 characters. The values are the edges of the decimal conversion: zero must
    // still give one digit, and the largest 64-bit number needs 20.
    char roomy[40];
    testrun::FixedText full(roomy);
    full.add_decimal(0);
    full.add(" ");
    full.add_decimal(18446744073709551615ULL);
    full.add(" ");
    full.add_hex(0xC0000005);
    TR_CHECK_EQ(std::string(full.text()), std::string("0 18446744073709551615 0xC0000005"));
}
