#include "tool/vask/mailbox.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool/vask/error.hpp"
#include "tool/vask/fdio.hpp"
#include "tool/vask/names.hpp"
#include "tool/vask/process.hpp"

namespace vask {

namespace fs = std::filesystem;

namespace {

// Length of the UTF-8 sequence that starts at `pos`, or 0 when it is not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (pos + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

bool is_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Why `body` cannot be a message, or an empty text when it can.
std::string body_problem(std::string_view body) {
    if (body.empty()) {
        return "the message is empty";
    }
    if (body.size() > max_body_bytes) {
        return "the message is longer than " + std::to_string(max_body_bytes) + " bytes";
    }
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t length = utf8_sequence_length(body, pos);
        if (length == 0) {
            return "the message is not valid UTF-8";
        }
        if (length == 1 && is_control(static_cast<unsigned char>(body[pos]))) {
            return body[pos] == '\n' || body[pos] == '\r'
                       ? "the message must be a single line"
                       : "the message contains a control character";
        }
        pos += length;
    }
    return {};
}

// "<nanoseconds since the epoch, 20 digits>-<pid>-<random>": fresh for every message, and in
// sending order when the names are sorted.
std::string fresh_entry_name() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(nanoseconds));
    return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + random_hex(8);
}

// The names on `shelf` (without its prefix), sorted, so oldest first.
std::vector<std::string> shelf_entries(const Shelf& shelf) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(shelf.folder.c_str());
    if (dir == nullptr) {
        return names;  // no folder (yet, or any more): nothing to deliver
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        if (found.starts_with(shelf.prefix) && is_valid_name(found.substr(shelf.prefix.size()))) {
            names.emplace_back(found.substr(shelf.prefix.size()));
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string claimed_name(std::string_view name, std::string_view claimer) {
    return std::string(name) + "." + std::string(claimer);
}

// Moves `source` to the claimed entry <name>.<claimer>; the path it now has, or nothing when
// another process moved it first (or it is otherwise out of reach).
std::optional<fs::path> move_to_claimed(const Den& den, std::string_view listener_id,
                                        const fs::path& source, std::string_view name,
                                        std::string_view claimer) {
    fs::path target = den.claimed(listener_id).entry(claimed_name(name, claimer));
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return std::nullopt;
    }
    return target;
}

std::optional<fs::path> claim(const Den& den, std::string_view listener_id, std::string_view name,
                              std::string_view claimer) {
    return move_to_claimed(den, listener_id, den.inbox(listener_id).entry(name), name, claimer);
}

std::optional<unsigned long long> parse_number(std::string_view text) {
    unsigned long long value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Whether the claimer named `claimer` (see claimer_name) has ended. A name that cannot be read
// counts as alive: its claim is never taken over on a guess.
bool claimer_has_ended(std::string_view claimer) {
    const std::size_t ticks_dash = claimer.rfind('-');
    const std::size_t pid_dash =
        ticks_dash == std::string_view::npos ? ticks_dash : claimer.rfind('-', ticks_dash - 1);
    if (pid_dash == std::string_view::npos) {
        return false;
    }
    const auto pid = parse_number(claimer.substr(pid_dash + 1, ticks_dash - pid_dash - 1));
    const auto ticks = parse_number(claimer.substr(ticks_dash + 1));
    if (!pid || !ticks || *pid == 0 || *pid > static_cast<unsigned long long>(INT32_MAX)) {
        return false;
    }
    if (*ticks == 0) {
        // Its start time was unknown: only a pid that is gone says that it has ended.
        return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
    }
    return has_ended(ProcessIdentity{static_cast<pid_t>(*pid), *ticks});
}

// Reads a claimed message; nothing when its file is not a well-formed message.
std::optional<Message> read_claimed(const fs::path& claimed) {
    const ReadResult file = read_file(claimed, 4 * max_body_bytes + 4096);
    if (file.error != 0 || file.too_large) {
        return std::nullopt;
    }
    const auto document = nlohmann::json::parse(file.bytes, nullptr, false);
    if (!document.is_object() || !document.contains("from") || !document.contains("body") ||
        !document["from"].is_string() || !document["body"].is_string()) {
        return std::nullopt;
    }
    Message message{document["from"].get<std::string>(), document["body"].get<std::string>()};
    if (!is_valid_name(message.sender) || !body_problem(message.body).empty()) {
        return std::nullopt;
    }
    return message;
}

}  // namespace

std::string body_from_input(std::string input) {
    if (!input.empty() && input.back() == '\n') {
        input.pop_back();
    }
    if (const std::string problem = body_problem(input); !problem.empty()) {
        fail_usage(problem);
    }
    return input;
}

std::string delivery_line(const Message& message) {
    return "message from " + message.sender + ": " + message.body + "\n";
}

std::string publish(const Den& den, std::string_view listener_id, const Message& message) {
    const std::string content =
        nlohmann::json{{"from", message.sender}, {"body", message.body}}.dump();
    const std::string staged_name = fresh_entry_name();
    const fs::path staged = den.staged(listener_id, staged_name);
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(system_message("cannot stage the message in " + staged.parent_path().string(), errno));
    }
    const int write_error = write_all(fd, content);
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (write_error != 0 || close_error != 0) {
        ::unlink(staged.c_str());
        fail(system_message("cannot write " + staged.string(),
                            write_error != 0 ? write_error : close_error));
    }
    // link(2), unlike rename(2), refuses to replace an entry: a name already taken in the inbox
    // is never overwritten, a fresh one is tried instead.
    for (int attempt = 0;; ++attempt) {
        const std::string name = attempt == 0 ? staged_name : fresh_entry_name();
        const fs::path entry = den.inbox(listener_id).entry(name);
        if (::link(staged.c_str(), entry.c_str()) == 0) {
            ::unlink(staged.c_str());
            return name;
        }
        if (errno != EEXIST || attempt == 8) {
            const int err = errno;
            ::unlink(staged.c_str());
            fail(system_message("cannot publish the message in " + entry.parent_path().string(),
                                err));
        }
    }
}

namespace {

// Writes out the message claimed at `claimed`, by way of the delivering shelf (see
// mailbox.hpp); false when `deliver` failed.
bool deliver_claimed(const Den& den, std::string_view listener_id, const fs::path& claimed,
                     std::string_view name, std::string_view claimer,
                     const std::function<bool(const Message&)>& deliver) {
    const std::optional<Message> message = read_claimed(claimed);
    if (!message) {
        ::unlink(claimed.c_str());
        return true;
    }
    const fs::path delivering = den.delivering(listener_id).entry(claimed_name(name, claimer));
    if (::rename(claimed.c_str(), delivering.c_str()) != 0) {
        return true;  // still claimed: taken over once this process has ended
    }
    if (!deliver(*message)) {
        // Nothing reached the output, which is gone: the claim goes back, for a later deliverer.
        ::rename(delivering.c_str(), claimed.c_str());
        return false;
    }
    ::unlink(delivering.c_str());
    return true;
}

// Takes over, one by one, the claims whose claimers have ended, and delivers them.
bool recover_dead_claims(const Den& den, std::string_view listener_id, std::string_view claimer,
                         const std::function<bool(const Message&)>& deliver) {
    for (const std::string& entry : shelf_entries(den.claimed(listener_id))) {
        const std::size_t dot = entry.find('.');
        if (dot == std::string::npos ||
            !claimer_has_ended(std::string_view(entry).substr(dot + 1))) {
            continue;
        }
        const std::string name = entry.substr(0, dot);
        const std::optional<fs::path> claimed =
            move_to_claimed(den, listener_id, den.claimed(listener_id).entry(entry), name, claimer);
        if (claimed && !deliver_claimed(den, listener_id, *claimed, name, claimer, deliver)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string claimer_name(std::string_view role) {
    const ProcessIdentity self = identify_process(::getpid());
    return std::string(role) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(self.start_ticks.value_or(0));
}

void claim_and_deliver(const Den& den, std::string_view listener_id, std::string_view claimer,
                       const std::function<bool(const Message&)>& deliver) {
    if (!recover_dead_claims(den, listener_id, claimer, deliver)) {
        return;
    }
    for (const std::string& name : shelf_entries(den.inbox(listener_id))) {
        const std::optional<fs::path> claimed = claim(den, listener_id, name, claimer);
        if (!claimed) {
            continue;  // another deliverer won this one
        }
        if (!deliver_claimed(den, listener_id, *claimed, name, claimer, deliver)) {
            return;
        }
    }
}

bool withdraw(const Den& den, std::string_view listener_id, std::string_view name) {
    const std::optional<fs::path> claimed =
        claim(den, listener_id, name, claimer_name("withdrawn"));
    if (!claimed) {
        return false;
    }
    ::unlink(claimed->c_str());
    return true;
}

}  // namespace vask
