// The exactly-once check of vask's two delivery roads: a message sent while a streaming
// listener is up, followed 50 ms later by a hook check, must come out exactly once, on the
// listener's standard output or the hook check's, never on both and never on neither.

#include <string>
#include <thread>

#include "race/info_file.hpp"
#include "race/isolated_home.hpp"
#include "race/running_listener.hpp"
#include "race/scenario.hpp"
#include "race/tool_invocation.hpp"
#include "testrun/testrun.hpp"
#include "testrun/utf8.hpp"

using namespace race;

// The registration stays on one line: the descriptor's position is worked out from it.
// clang-format off
TR_TEST(stream_and_hook_check_deliver_exactly_once, testrun::kind(testrun::TestKind::Integration)) {
    // clang-format on
    // Released last, once the listener and everything it started have been ended and reaped.
    const TempDir home = make_isolated_home();

    const std::string listener_id = unique_name("stream_hook_race");
    RunningListener listener(home.path(), listener_id);

    std::this_thread::sleep_for(kSettleWait);
    const std::string session_id = read_session_id(info_path(home.path(), listener_id));

    const std::string race_token = "RACE_TOKEN_" + unique_name("body");
    const CompletedOutput send = send_message(home.path(), listener_id, race_token);
    TR_CHECK_EQ(send.exit_code, 0, "send must exit 0; stderr: {}",
                testrun::utf8_lossy(send.stderr_bytes));

    std::this_thread::sleep_for(kHookDelay);
    const HookCheckResult hook = run_hook_check(home.path(), session_id);
    TR_CHECK_EQ(hook.code, 0, "hook-check must always exit 0");

    wait_for_delivery(listener.stream(), hook.output, race_token);

    stop_listener(home.path(), listener_id);
    listener.wait_for_exit();
    listener.terminate_and_drain();

    const std::string stream_stdout = listener.stream().snapshot();
    const std::size_t stream_count = count_occurrences(stream_stdout, race_token);
    const std::size_t hook_count = count_occurrences(hook.output, race_token);
    TR_CHECK_EQ(stream_count + hook_count, 1,
                "exactly-once invariant violated: stream_count={} hook_count={} (expected "
                "total=1)\nstream stdout: {}\nhook stdout: {}",
                stream_count, hook_count, stream_stdout, hook.output);
    // A stream that was not read to its end cannot show that the token was not on it.
    if (const auto reason = unread_stream_reason(listener.stream().end())) {
        TR_FAIL(
            "exactly-once verdict unknown: {}, so the token may have been on it after that "
            "(stream_count={} hook_count={})\nstream stdout: {}\nhook stdout: {}",
            *reason, stream_count, hook_count, stream_stdout, hook.output);
    }
}
