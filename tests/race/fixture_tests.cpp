// The isolated home, its removal, unique names and the tool invocations, against a tool that
// reports what it was started with.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "race/fd.hpp"
#include "race/isolated_home.hpp"
#include "race/run_registry.hpp"
#include "race/scenario.hpp"
#include "race/tool_invocation.hpp"
#include "race/tool_path.hpp"
#include "race/tree_removal.hpp"
#include "testrun/testrun.hpp"

using namespace race;
using std::chrono::system_clock;

// The one-argument form takes the process id and the clock by itself, so only the shape and prefix
// can be checked; the three-argument form is given both and can be compared exactly.
TR_TEST(fixture_unique_name_shape) {
    const std::string pid = std::to_string(::getpid());
    const std::string listener = unique_name("stream_hook_race");
    const std::string body = unique_name("body");
    // Neither number may start with 0, so a process id or a time of zero would fail the match.
    TR_CHECK_MATCHES(listener, "stream_hook_race_[1-9][0-9]*_[1-9][0-9]*");
    TR_CHECK(listener.starts_with("stream_hook_race_" + pid + "_"), "{}", listener);
    TR_CHECK(body.starts_with("body_" + pid + "_"), "{}", body);

    struct Case {
        system_clock::time_point now;
        const char* expected;
    };
    // The last part is the nanoseconds since the clock's epoch. A time 24 hours before the epoch
    // gives 0, not a negative number, so no minus sign gets into the name.
    for (const Case& c : {
             Case{system_clock::time_point(std::chrono::nanoseconds(1234567890123)),
                  "a_b_42_1234567890123"},
             Case{system_clock::time_point(), "a_b_42_0"},
             Case{system_clock::time_point(-std::chrono::hours(24)), "a_b_42_0"},
         }) {
        TR_CHECK_EQ(unique_name("a_b", 42, c.now), std::string(c.expected));
    }
}

TR_TEST(fixture_host_settings_bytes) {
    struct Case {
        const char* tool;
        const char* settings;
    };
    // LIVE is the tool's path followed by " live". Backslashes become forward slashes, so
    // C:\tools\vask.exe is written as C:/tools/vask.exe. Double quotes are escaped for JSON, while
    // a space and the UTF-8 bytes of a non-ASCII letter stay as they are.
    for (
        const Case& c : {
            Case{
                "/opt/vask/bin/vask",
                R"({"env":{"VASK":"/opt/vask/bin/vask","LIVE":"/opt/vask/bin/vask live"},"hooks":{}})"},
            Case{
                R"(C:\tools\vask.exe)",
                R"({"env":{"VASK":"C:/tools/vask.exe","LIVE":"C:/tools/vask.exe live"},"hooks":{}})"},
            Case{"/odd \"dir\"/v\xc3\xa4sk",
                 "{\"env\":{\"VASK\":\"/odd \\\"dir\\\"/v\xc3\xa4sk\",\"LIVE\":\"/odd "
                 "\\\"dir\\\"/v\xc3\xa4sk live\"},\"hooks\":{}}"},
        }) {
        TR_CHECK_EQ(host_settings_json(c.tool), std::string(c.settings));
    }
}

TR_TEST(fixture_isolated_home_holds_both_files_and_goes_away) {
    // Declared outside the block, so the path can still be looked up once the home's destructor
    // has run.
    std::filesystem::path path;
    {
        const TempDir home = make_isolated_home();
        path = home.path();
        const std::filesystem::path host = path / ".mirel";
        TR_CHECK_EQ(testrun::unwrap(read_utf8_file(host / "settings.json")),
                    host_settings_json(tool_path().string()));
        TR_CHECK_EQ(testrun::unwrap(read_utf8_file(host / "LIVE_AGENT_IDS.json")),
                    std::string(R"({"ids":[],"last_used":""})"));
        // The directory goes with whatever the tool left in it.
        std::filesystem::create_directories(path / ".kdx" / "vaskden" / "x");
        // A file three levels down means that removing an empty directory would not be enough.
        testrun::unwrap(write_whole_file(path / ".kdx" / "vaskden" / "x" / "info.json", "{}"));
    }
    TR_CHECK(!std::filesystem::exists(path), "{} still exists", path.string());
}

TR_TEST(fixture_tree_removal_takes_everything_and_follows_no_link) {
    namespace fs = std::filesystem;
    // Made before the trees, so it outlives each of them and can show whether a removal reached
    // through a link.
    const TempDir outside = testrun::unwrap(TempDir::create());
    testrun::unwrap(write_whole_file(outside.path() / "kept", "kept"));
    struct Case {
        const char* how;
        // Both ways of removal share this signature and return 0 on success.
        int (*remove)(const char*) noexcept;
    };
    for (const Case& c : {Case{"in this process", remove_tree_once},
                          Case{"in a child with none of our descriptors", remove_tree_in_child}}) {
        const TempDir tree = testrun::unwrap(TempDir::create());
        const fs::path deep = tree.path() / ".kdx" / "vaskden" / "id";
        fs::create_directories(deep);
        fs::create_directories(tree.path() / "empty");
        testrun::unwrap(write_whole_file(deep / "info.json", "{}"));
        // One link names a directory and the other a file. Removal has to delete the links
        // themselves: descending into the first would take "kept" with it.
        fs::create_directory_symlink(outside.path(), tree.path() / "to_outside");
        fs::create_symlink(outside.path() / "kept", deep / "to_kept");
        // The hold lasts for one call only, as it ends when the lambda returns.
        const auto remove = [&] {
            // No sweep of another test may end or reap the child meanwhile.
            const run_registry::Hold held;
            return c.remove(tree.path().c_str());
        };
        TR_CHECK_EQ(remove(), 0, "{}", c.how);
        TR_CHECK(!fs::exists(fs::symlink_status(tree.path())), "{}: the tree is still there",
                 c.how);
        TR_CHECK_EQ(testrun::unwrap(read_utf8_file(outside.path() / "kept")), std::string("kept"),
                    "{}: a link was followed", c.how);
        // A path that no longer exists counts as removed. The destructor of `tree` meets the same
        // state at the end of each round.
        TR_CHECK_EQ(remove(), 0, "{}: a tree that is gone", c.how);
    }
}

// Both homes are alive at once, so the second cannot pass by reusing a name the first has given
// up.
TR_TEST(fixture_two_homes_differ) {
    const TempDir first = make_isolated_home();
    const TempDir second = make_isolated_home();
    TR_CHECK_NE(first.path().string(), second.path().string());
}

TR_TEST(fixture_hook_payload_escapes_the_session_id) {
    struct Case {
        const char* session_id;
        const char* payload;
    };
    // The expected texts are raw strings: the real tab in the last id must come out as the two
    // characters \t.
    for (const Case& c : {
             Case{"0b5e-11", R"({"session_id":"0b5e-11"})"},
             Case{R"(a"b\c)", R"({"session_id":"a\"b\\c"})"},
             Case{"tab\tend", R"({"session_id":"tab\tend"})"},
         }) {
        TR_CHECK_EQ(hook_payload(c.session_id), std::string(c.payload));
    }
}

TR_TEST(fixture_hook_check_passes_the_session_twice_and_confines_the_tool) {
    const TempDir home = make_isolated_home();
    const std::string h = home.path().string();
    // The quotes in the id tell the two routes apart: the session line shows them bare, the JSON
    // on standard input shows them escaped.
    const HookCheckResult hook = run_hook_check(home.path(), R"(id "quoted")");
    TR_CHECK_EQ(hook.code, 0);
    TR_CHECK_EQ(hook.output, "args: hook-check\nhome: " + h + "\nuserprofile: " + h +
                                 "\nkdx: " + h + "/.kdx\nsession: id \"quoted\"\n" +
                                 R"(stdin: {"session_id":"id \"quoted\""})" + "\n");
}

TR_TEST(fixture_hook_check_output_and_code) {
    const TempDir home = make_isolated_home();
    // The session id also selects how the tool behaves here. The invalid byte arrives as EF BF BD,
    // the UTF-8 form of the replacement character U+FFFD, and the token after it survives.
    const HookCheckResult invalid = run_hook_check(home.path(), "invalid-utf8");
    TR_CHECK(invalid.output.ends_with("bad \xef\xbf\xbd byte RACE_TOKEN_1\n"), "{}",
             invalid.output);
    TR_CHECK_EQ(count_occurrences(invalid.output, "RACE_TOKEN_1"), 1u);
    // A tool ended by a signal has no status of its own, so kNoExitCode stands in; an ordinary
    // status such as 3 comes through unchanged.
    TR_CHECK_EQ(run_hook_check(home.path(), "killed").code, kNoExitCode);
    TR_CHECK_EQ(run_hook_check(home.path(), "exit-3").code, 3);
}

TR_TEST(fixture_send_writes_the_body_and_a_line_end) {
    const TempDir home = make_isolated_home();
    const CompletedOutput send = send_message(home.path(), "listener_1", "RACE_TOKEN_x");
    TR_CHECK_EQ(send.exit_code, 0);
    TR_CHECK(send.stdout_bytes.starts_with("args: send listener_1 racesender\n"), "{}",
             send.stdout_bytes);
    // Two line ends: one belongs to the message as sent, the other closes the tool's report line.
    // The hook payload above shows only the second.
    TR_CHECK(send.stdout_bytes.ends_with("stdin: RACE_TOKEN_x\n\n"), "{}", send.stdout_bytes);
    TR_CHECK_EQ(send.stderr_bytes, std::string("to stderr\n"));
}

// The extra HOME overrides the one pointing into the isolated home, while the userprofile and kdx
// lines still name that home. The session line is empty because no session is passed.
TR_TEST(fixture_spawn_tool_applies_further_pairs_last) {
    const TempDir home = make_isolated_home();
    const std::string h = home.path().string();
    ChildProcess listener = testrun::expect(
        spawn_tool(home.path(), listener_arguments("L"), {{"HOME", "/elsewhere"}}), "spawn failed");
    const CompletedOutput done = testrun::unwrap(listener.wait_with_output());
    TR_CHECK_EQ(done.stdout_bytes,
                "args: poll L listen --setup --pulse-interval 10\nhome: "
                "/elsewhere\nuserprofile: " +
                    h + "\nkdx: " + h + "/.kdx\nsession: \n");
}
