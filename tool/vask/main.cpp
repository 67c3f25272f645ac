// vask: delivers messages to agent sessions, through a streaming listener or a hook check.

#include <charconv>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "tool/vask/commands.hpp"
#include "tool/vask/error.hpp"
#include "tool/vask/listener.hpp"

namespace {

constexpr std::string_view usage_text =
    "usage: vask poll <listener id> listen [--setup] [--pulse-interval <ms>]\n"
    "       vask send <listener id> <sender>     (the message, one line, on standard input)\n"
    "       vask hook-check                      (payload {\"session_id\":...} on standard input,\n"
    "                                             VASK_SESSION_ID set to the same id)\n"
    "       vask stop <listener id>\n";

using Arguments = std::span<const std::string>;

void require_count(Arguments arguments, std::size_t count, std::string_view command) {
    if (arguments.size() != count) {
        vask::fail_usage(std::string(command) + " takes " + std::to_string(count) +
                         " argument(s), got " + std::to_string(arguments.size()));
    }
}

int parse_pulse_interval(const std::string& text) {
    int milliseconds = 0;
    // from_chars skips no leading space and takes no plus sign, and a number too big for int comes
    // back as an error. Comparing `end` refuses leftovers: "250" gives 250, while "250ms" stops at
    // the m and fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (error != std::errc() || end != text.data() + text.size() || milliseconds < 1 ||
        milliseconds > 3'600'000) {
        vask::fail_usage(
            "--pulse-interval takes a whole number of milliseconds from 1 to "
            "3600000, got \"" +
            text + "\"");
    }
    return milliseconds;
}

// poll <id> listen [--setup] [--pulse-interval <ms>], options in any order.
vask::ListenOptions parse_poll(Arguments arguments) {
    // The size is tested first, so that arguments[1] exists when it is compared. The id's own form
    // is checked later, in run_listener.
    if (arguments.size() < 2 || arguments[1] != "listen") {
        vask::fail_usage("poll takes a listener id and the word listen");
    }
    vask::ListenOptions options;
    options.listener_id = arguments[0];
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--setup") {
            options.setup = true;
        } else if (arguments[i] == "--pulse-interval" && i + 1 < arguments.size()) {
            // The increment consumes the value, so the loop does not take it for an option. The
            // bounds test above ensures that there is one; a trailing --pulse-interval falls
            // through to the error below. If the option is repeated, the last value wins.
            options.pulse_interval_ms = parse_pulse_interval(arguments[++i]);
        } else {
            vask::fail_usage("unknown or incomplete option \"" + arguments[i] + "\" for poll");
        }
    }
    return options;
}

// Returns the chosen command's exit status; refusals leave as a ToolError for main to report.
// hook-check is handled in main and does not pass through here.
int run(const std::string& command, Arguments arguments) {
    if (command == "poll") {
        return vask::run_listener(parse_poll(arguments));
    }
    if (command == "send") {
        require_count(arguments, 2, command);
        return vask::send_message(arguments[0], arguments[1]);
    }
    if (command == "stop") {
        require_count(arguments, 1, command);
        return vask::stop_listener(arguments[0]);
    }
    if (command == "help" || command == "--help") {
        std::cout << usage_text;
        return 0;
    }
    vask::fail_usage("unknown command \"" + command + "\"");
}

// A standard stream that the caller left closed is opened on /dev/null, so that no file the tool
// opens later takes its number and receives output meant for it.
void fill_closed_standard_streams() {
    // Ascending order matters: by the time `fd` is tested, every lower number is open. With 0 and
    // 2 closed, the first open gets 0 and the second gets 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", O_RDWR);  // takes the lowest free number, which is `fd`
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fill_closed_standard_streams();
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::cerr << "vask: no command given\n" << usage_text;
        return vask::exit_usage;
    }
    const std::string& command = words[0];
    if (command == "hook-check") {
        // A hook must never break its host: every outcome, even surplus arguments, is 0.
        if (words.size() > 1) {
            std::cerr << "vask hook-check: arguments ignored\n";
        }
        return vask::hook_check();
    }
    try {
        // The span only points into `words`, which outlives the call. subspan(1) drops the command
        // itself and is empty when nothing follows it.
        return run(command, Arguments(words).subspan(1));
    } catch (const vask::ToolError& error) {
        std::cerr << "vask " << command << ": " << error.what() << "\n";
        // This handler must stand before the std::exception one, which would also catch a
        // ToolError and lose its status. The usage text follows only a malformed request (status
        // 2); a failure such as a listener already running (status 1) prints its message alone.
        if (error.status() == vask::exit_usage) {
            std::cerr << usage_text;
        }
        return error.status();
    } catch (const std::exception& error) {
        std::cerr << "vask " << command << ": " << error.what() << "\n";
        return vask::exit_failure;
    }
}
