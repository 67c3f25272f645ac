// The stream collector, the token count and the discovery of the session id.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include <optional>
#include "race/fd.hpp"
#include "race/info_file.hpp"
#include "race/line_splitter.hpp"
#include "race/scenario.hpp"
#include "race/stream_collector.hpp"
#include "race/temp_dir.hpp"
#include "testrun/failure.hpp"
#include "testrun/io_error.hpp"
#include "testrun/poison_mutex.hpp"
#include "testrun/testrun.hpp"

using namespace race;
using namespace std::chrono_literals;

namespace {

// The test keeps its own handle to this buffer while the collector fills it through another, so
// the text can be read after collection has ended.
SharedStreamBuffer empty_buffer() {
    return std::make_shared<testrun::PoisonMutex<std::string>>();
}

struct Collected {
    std::string buffer;
    StreamEnd end;
};

// Runs the collector on the calling thread over a finished stream. All bytes are written before
// anything reads them, so `stream_bytes` has to fit into the pipe's own buffer; a larger input
// would block in the write.
Collected collected(const std::string& stream_bytes) {
    Pipe pipe = testrun::unwrap(make_pipe());
    testrun::unwrap(write_all(pipe.write_end.get(), stream_bytes));
    // A pipe reports its end once no writing end is open. With this one still open, the collection
    // below would wait for more bytes forever.
    pipe.write_end.reset();
    const SharedStreamBuffer buffer = empty_buffer();
    const StreamEnd end = collect_stream_lines(buffer, std::move(pipe.read_end));
    return {*testrun::unwrap(buffer->lock()), end};
}

}  // namespace

// Each case pairs raw bytes with the buffer they must leave. One CR directly before the LF goes
// with it, so "double\r\r\n" keeps its first CR, while the CR in a final "end\r" stays because no
// LF follows. An unfinished last line gains an LF.
TR_TEST(collector_line_splitting) {
    struct Case {
        std::string stream;
        std::string buffer;
        // Lines count from 1: in "kept\nbad \xff line\n" the bad line is number 2, and "kept"
        // stays in the buffer.
        std::size_t invalid_line = 0;  // 0: collected to the end of the stream
    };
    const Case cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"last line without end", "last line without end\n"},
        {"crlf\r\nnext\r\n", "crlf\nnext\n"},
        {"\n\n", "\n\n"},
        {"inner\rcr\nend\r", "inner\rcr\nend\r\n"},
        {"double\r\r\n", "double\r\n"},
        {"caf\xc3\xa9\n", "caf\xc3\xa9\n"},
        // A line that is not UTF-8 ends the collection, token or not after it.
        {"kept\nbad \xff line\nRACE_TOKEN_1\n", "kept\n", 2},
        {"kept\ntruncated \xc3", "kept\n", 2},
        {"\xfe\nRACE_TOKEN_1\n", "", 1},
    };
    for (const Case& c : cases) {
        const Collected got = collected(c.stream);
        TR_CHECK_EQ(got.buffer, c.buffer);
        // The line number is compared only when the collection stopped on invalid UTF-8; otherwise
        // 0 stands in for it, which is what the cases without a bad line expect.
        const bool stopped_early = got.end.reason == StreamEnd::Reason::InvalidUtf8;
        TR_CHECK_EQ(stopped_early ? got.end.invalid_line : 0, c.invalid_line, "{:?}", c.stream);
    }
}

// A stream read to its end gives no reason at all. For a reader that has not ended, the test asks
// just that some reason is given, leaving its wording free.
TR_TEST(collector_says_why_the_stream_is_unread) {
    using Reason = StreamEnd::Reason;
    TR_CHECK_EQ(unread_stream_reason(StreamEnd{}), std::optional<std::string>());
    TR_CHECK_EQ(unread_stream_reason(StreamEnd{Reason::InvalidUtf8, 3, std::nullopt}),
                std::optional<std::string>("the stream stopped early on invalid UTF-8 at line 3"));
    TR_CHECK_EQ(
        unread_stream_reason(StreamEnd{Reason::ReadFailed, 0, testrun::IoError::from_errno(EIO)}),
        std::optional<std::string>("reading the stream failed: " +
                                   testrun::IoError::from_errno(EIO).plain()));
    TR_CHECK(unread_stream_reason(std::nullopt).has_value(), "a reader that never ended");
}

TR_TEST(collector_line_splitter_joins_pieces_of_any_size) {
    // Cut into pieces of 6 bytes, this begins with "alpha\r" and "\nbeta\n": the splitter can't
    // decide about a CR at the end of a piece until it sees the next byte. The 25 bytes are tried
    // in every piece size from 1 to the whole.
    const std::string stream = "alpha\r\nbeta\n\ngamma\rdelta\r";
    const std::vector<std::string> lines = {"alpha", "beta", "", "gamma\rdelta\r"};
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        LineSplitter splitter;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // `substr` shortens the last piece when fewer bytes are left: pieces of 10 come out as
            // 10, 10 and 5.
            splitter.feed(std::string_view(stream).substr(at, piece));
            // One piece can complete several lines, so the splitter is drained after each feed.
            // The loop tests whether a line is present, not whether it has text, so the blank line
            // between "beta" and "gamma" doesn't end it.
            while (std::optional<std::string> line = splitter.next_line()) {
                got.push_back(*line);
            }
        }
        // The rest without an LF is asked for after the last feed; earlier it could still be the
        // start of a longer line.
        if (std::optional<std::string> last = splitter.last_line()) {
            got.push_back(*last);
        }
        TR_CHECK_EQ(got, lines, "pieces of {} bytes", piece);
    }
}

TR_TEST(collector_joins_a_line_written_in_pieces) {
    Pipe pipe = testrun::unwrap(make_pipe());
    // The thread's closure owns the writing end, so the pipe closes when the thread is done with
    // it, and that lets the collection below return.
    std::thread writer([write_end = std::move(pipe.write_end)] {
        for (const char* piece : {"RACE_", "TOKEN", "_1\nsecond ", "line"}) {
            (void)write_all(write_end.get(), piece);
            // The pauses make it likely that the reader gets the pieces in separate reads, with a
            // line split across them.
            std::this_thread::sleep_for(5ms);
        }
    });
    const SharedStreamBuffer buffer = empty_buffer();
    collect_stream_lines(buffer, std::move(pipe.read_end));
    writer.join();
    TR_CHECK_EQ(*testrun::unwrap(buffer->lock()), std::string("RACE_TOKEN_1\nsecond line\n"));
}

// The search goes on after the end of a match: "aaaa" holds "aa" at 0 and 2, which makes 2, where
// overlapping matches would make 3.
TR_TEST(collector_counts_non_overlapping_occurrences) {
    struct Case {
        const char* text;
        const char* token;
        std::size_t count;
    };
    for (const Case& c : {
             Case{"", "RACE_TOKEN_1", 0},
             Case{"RACE_TOKEN_1\n", "RACE_TOKEN_1", 1},
             Case{"x RACE_TOKEN_1 y RACE_TOKEN_1\n", "RACE_TOKEN_1", 2},
             Case{"aaaa", "aa", 2},
             Case{"aaa", "aa", 1},
             // A token split by a line end is not the token.
             Case{"RACE_TOK\nEN_1\n", "RACE_TOKEN_1", 0},
         }) {
        TR_CHECK_EQ(count_occurrences(c.text, c.token), c.count, "{} in {}", c.token, c.text);
    }
}

TR_TEST(collector_reader_thread_fills_the_buffer_and_is_joined) {
    Pipe pipe = testrun::unwrap(make_pipe());
    StreamCollector stream = StreamCollector::start(std::move(pipe.read_end));
    testrun::unwrap(write_all(pipe.write_end.get(), "first\r\nsecond"));
    pipe.write_end.reset();
    // The limit turns a reader that hangs into a failed check. Joining comes before the snapshot
    // because "second" has no LF and is complete only at the end of the stream.
    TR_CHECK(stream.join_within(10s), "the reader must end with its stream");
    TR_CHECK_EQ(stream.snapshot(), std::string("first\nsecond\n"));
}

TR_TEST(collector_join_gives_up_on_a_stream_that_never_ends) {
    Pipe pipe = testrun::unwrap(make_pipe());
    StreamCollector stream = StreamCollector::start(std::move(pipe.read_end));
    testrun::unwrap(write_all(pipe.write_end.get(), "seen\n"));
    // Some other process still holds the writing end: the reader cannot see the end.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until the reader has delivered the line, so that the short join below meets a reader
    // blocked on an open pipe and not one that has yet to start.
    while (stream.snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    TR_CHECK(!stream.join_within(20ms));
    // A join that gave up leaves the collected text readable.
    TR_CHECK_EQ(stream.snapshot(), std::string("seen\n"));
    // The reader, left on its own, ends once the writer goes.
    pipe.write_end.reset();
}

TR_TEST(collector_session_id_discovery) {
    const TempDir dir = testrun::unwrap(TempDir::create());
    const std::filesystem::path info = dir.path() / "info.json";
    // Replaces the file's content and returns the message `read_session_id` fails with, or nothing
    // if it succeeds, which the checks below print as "passed".
    const auto failure_for = [&](const std::string& content) {
        testrun::unwrap(write_whole_file(info, content));
        return testrun::failure_message([&] { (void)read_session_id(info); });
    };

    testrun::unwrap(write_whole_file(info, R"({"pid":7,"session_id":"s-\"1\"\u00e9"})"));
    TR_CHECK_EQ(read_session_id(info), std::string("s-\"1\"\xc3\xa9"));

    // All of these are valid JSON, but none has a string under `session_id` at the top level; the
    // nested one doesn't count.
    for (const char* content : {"{}", "[]", R"("session_id")", R"({"session_id":5})",
                                R"({"session_id":null})", R"({"inner":{"session_id":"x"}})"}) {
        TR_CHECK_EQ(failure_for(content), std::optional<std::string>("session_id field missing"),
                    "content {}", content);
    }
    // The second text has a usable id, yet 1e400 is beyond the range of a double (about 1.8e308),
    // and that fails the whole document.
    for (const char* content : {"{\"session_id\":", R"({"session_id":"s","started":1e400})"}) {
        const std::optional<std::string> parse = failure_for(content);
        TR_CHECK(parse && parse->starts_with("info.json parse: JsonParseError(\""), "{}: {}",
                 content, parse.value_or("passed"));
    }
    // Bytes that are not UTF-8 fail as an unreadable file, with the "missing" prefix, before any
    // JSON error is reported.
    const std::optional<std::string> invalid = failure_for("{\"session_id\":\"\xff\"}");
    TR_CHECK(invalid && invalid->starts_with("info.json missing: "), "{}",
             invalid.value_or("passed"));

    std::filesystem::remove(info);
    TR_CHECK_EQ(testrun::failure_message([&] { (void)read_session_id(info); }),
                std::optional<std::string>("info.json missing: " +
                                           testrun::IoError::from_errno(ENOENT).diagnostic()));
}

TR_TEST(collector_info_json_that_is_no_regular_file_is_refused_at_once) {
    namespace fs = std::filesystem;
    const TempDir dir = testrun::unwrap(TempDir::create());
    const fs::path info = dir.path() / "info.json";
    struct Case {
        const char* kind;
        void (*make)(const fs::path&);
    };
    // A FIFO would block an ordinary open for ever, and /dev/zero would never end.
    for (const Case& c : {
             Case{"a FIFO", [](const fs::path& at) { TR_CHECK_EQ(::mkfifo(at.c_str(), 0600), 0); }},
             Case{"a character device",
                  [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
             Case{"a directory", [](const fs::path& at) { fs::create_directory(at); }},
         }) {
        // Clears what the previous case made, whichever kind it was. For the symbolic link this
        // removes the link and not its target, and on the first round there is nothing to remove,
        // which is no error.
        fs::remove_all(info);
        c.make(info);
        // The link to /dev/zero is expected to be reported as a character device, so the kind is
        // that of the link's target.
        const std::string reason = "not a regular file but " + std::string(c.kind);
        TR_CHECK_EQ(testrun::failure_message([&] { (void)read_session_id(info); }),
                    std::optional<std::string>(
                        "info.json missing: " +
                        testrun::IoError::with_message(testrun::IoErrorKind::InvalidInput, reason)
                            .diagnostic()));
    }
}

TR_TEST(collector_file_read_stops_past_its_limit) {
    const TempDir dir = testrun::unwrap(TempDir::create());
    const std::filesystem::path file = dir.path() / "info.json";
    testrun::unwrap(write_whole_file(file, "123456789"));
    // The limit is inclusive: 9 bytes pass a limit of 9, while a limit of 8 gives an error and not
    // the first 8 bytes.
    TR_CHECK_EQ(testrun::unwrap(read_utf8_file(file, 9)), std::string("123456789"));
    const auto too_large = read_utf8_file(file, 8);
    TR_CHECK(!too_large.has_value());
    TR_CHECK_EQ(testrun::kind_name(too_large.error().kind()), "FileTooLarge");
}
