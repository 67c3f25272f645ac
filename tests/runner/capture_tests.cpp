// A test's capture keeps a bounded start and end of what it is given, with a note of how much
// fell between them, cut at character boundaries.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/capture.hpp"
#include "testrun/testrun.hpp"
#include "testrun/utf8.hpp"

namespace {

std::string note(std::uint64_t left_out, std::size_t limit) {
    return "note: " + std::to_string(left_out) +
           " bytes of output left out here (the capture keeps " + std::to_string(limit) +
           " bytes; TESTRUN_CAPTURE_LIMIT sets how many)\n";
}

// What a capture of `limit` shows for `text`, whatever pieces it came in: its first limit/2
// bytes, the note, its last (limit - limit/2) bytes, for text without multi-byte characters.
std::string expected_contents(std::string_view text, std::size_t limit) {
    if (limit == 0 || text.size() <= limit) {
        return std::string(text);
    }
    const std::size_t head = limit / 2;
    const std::size_t tail = limit - head;
    std::string shown(text.substr(0, head));
    if (head != 0 && shown.back() != '\n') {
        shown += '\n';
    }
    return shown + note(text.size() - limit, limit) + std::string(text.substr(text.size() - tail));
}

std::string written_in_pieces(std::size_t limit, std::string_view text,
                              const std::vector<std::size_t>& pieces) {
    testrun::OutputCapture capture(limit);
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t size = pieces.empty() ? text.size() : pieces[i % pieces.size()];
        capture.append(text.substr(at, size));
        at += size;
    }
    return capture.contents();
}

// A text of `size` bytes in which every position differs from its neighbours: a piece in the
// wrong place shows.
std::string numbered_text(std::size_t size) {
    std::string text;
    for (std::size_t n = 0; text.size() < size; ++n) {
        text += std::to_string(n) + (n % 7 == 6 ? "\n" : " ");
    }
    text.resize(size);
    return text;
}

}  // namespace

TR_TEST(capture_keeps_the_start_and_the_end_whatever_the_pieces) {
    const std::string text = numbered_text(1000);
    const std::vector<std::vector<std::size_t>> piecings = {
        {}, {1}, {3, 1, 4, 1, 5, 9, 2, 6}, {99}, {100}, {101}, {400, 1}, {7, 250}};
    for (const std::size_t limit : {0, 1, 2, 9, 10, 100, 101, 999, 1000, 1001}) {
        for (const auto& pieces : piecings) {
            TR_CHECK_EQ(written_in_pieces(limit, text, pieces), expected_contents(text, limit),
                        "limit {}, pieces {}", limit, pieces.size());
        }
    }
}

// The note starts a line of its own; a start that ends a line gets no line break of the note's.
TR_TEST(capture_note_sits_on_a_line_of_its_own) {
    testrun::OutputCapture capture(8);
    capture.append("abc\nDEFGHIJKLMN\nxyz\n");
    TR_CHECK_EQ(capture.contents(), "abc\n" + note(12, 8) + "xyz\n");
    testrun::OutputCapture unended(8);
    unended.append("abcdEFGHIJwxyz");
    TR_CHECK_EQ(unended.contents(), "abcd\n" + note(6, 8) + "wxyz");
}

// With "€" (three bytes) and "é" (two) around every cut, the start and the end lose the rest of
// a character cut short, which the note counts: what is shown is valid UTF-8, and every byte is
// either shown or counted.
TR_TEST(capture_cuts_never_split_a_character) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += i % 3 == 0 ? "\xC3\xA9" : "\xE2\x82\xAC";
        text += i % 5 == 0 ? "\xF0\x9F\x98\x80" : "";  // a four-byte character now and then
    }
    for (std::size_t limit = 1; limit < 40; ++limit) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, text.size()}) {
            const std::string shown = written_in_pieces(limit, text, {piece});
            TR_CHECK(testrun::is_valid_utf8(shown), "limit {}, pieces of {}", limit, piece);
            const std::size_t note_at = shown.find("note: ");
            TR_CHECK(note_at != std::string::npos);
            const std::size_t note_end = shown.find('\n', note_at) + 1;
            std::string head = shown.substr(0, note_at);
            if (!head.empty()) {
                TR_CHECK_EQ(head.back(), '\n');  // the note's own: the text has none
                head.pop_back();
            }
            const std::string tail = shown.substr(note_end);
            const std::uint64_t left_out = std::stoull(shown.substr(note_at + 6));
            TR_CHECK(text.starts_with(head), "limit {}", limit);
            TR_CHECK(text.ends_with(tail), "limit {}", limit);
            TR_CHECK_EQ(head.size() + tail.size() + left_out, text.size(), "limit {}", limit);
            TR_CHECK(head.size() <= limit / 2 && tail.size() <= limit - limit / 2);
            TR_CHECK(head.size() + 3 >= limit / 2 && tail.size() + 3 >= limit - limit / 2,
                     "limit {}: more cut than a character's rest", limit);
        }
    }
}

// The failure reporter finds the report it just appended where append said; a report too large
// for the end that is kept is not found, and the reporter then leaves the output whole.
TR_TEST(capture_append_tells_where_the_bytes_are_shown) {
    const std::string report = "\nthread 't' panicked at a.cpp:1:1:\nboom\n";
    for (const std::size_t limit : {0, 90, 100, 1000}) {
        testrun::OutputCapture capture(limit);
        capture.append(numbered_text(150));
        const std::size_t at = capture.append(report);
        TR_CHECK_EQ(capture.contents().substr(at, report.size()), report, "limit {}", limit);
    }
    testrun::OutputCapture small(20);
    small.append(numbered_text(50));
    const std::size_t at = small.append(report);
    TR_CHECK(small.contents().compare(at, report.size(), report) != 0);
}

// Unless TESTRUN_CAPTURE_LIMIT says otherwise, a capture keeps the default: that much whole,
// and no more.
TR_TEST(capture_made_without_a_limit_takes_the_process_limit) {
    if (std::getenv("TESTRUN_CAPTURE_LIMIT") != nullptr) {
        testrun::skip("TESTRUN_CAPTURE_LIMIT is set");
    }
    TR_CHECK_EQ(testrun::capture_limit(), testrun::kDefaultCaptureLimit);
    testrun::OutputCapture whole;
    whole.append(std::string(testrun::kDefaultCaptureLimit, 'x'));
    TR_CHECK_EQ(whole.contents().size(), testrun::kDefaultCaptureLimit);
    testrun::OutputCapture bounded;
    bounded.append(std::string(testrun::kDefaultCaptureLimit + 1, 'x'));
    TR_CHECK(bounded.contents().find(note(1, testrun::kDefaultCaptureLimit)) != std::string::npos);
}
