#pragma once
// A listener's inbox: publishing a message into it, and taking messages out of it for delivery.
//
// Exactly-once by construction. The stages of a message are names in the listener's folder
// (den.hpp): in.<name>, claimed.<name>.<claimer>, delivering.<name>.<claimer>. A message is
// published by link(2) of a fully written file to in.<name> under a fresh name, and link never
// replaces an existing entry, so every published message is exactly one directory entry, and
// nothing ever puts an entry back. A deliverer (the listener, a hook check, or a sender taking its
// message back) first claims an entry: it renames in.<name> to claimed.<name>.<claimer>, where
// <claimer> names the process among all that ever ran (its pid and its start time). rename(2)
// moves one directory entry atomically (the kernel serialises it against every other change of
// the folder): of any number of renames of the same entry, exactly one finds it and moves it, and
// every later one fails with ENOENT. Only the process whose rename succeeded reads the message,
// from its own claimed name.
//
// A deliverer can die at any moment, and a message must survive it. So a claimed message is
// written out in two steps: the claimer renames claimed.<name>.<claimer> to
// delivering.<name>.<claimer>, writes the message out, and then removes it. A claim whose claimer
// has died was never written out: the next deliverer takes it over by renaming it to its own
// claimed name (again one winner) and delivers it. A delivering entry is never taken over,
// because its claimer may have written it already: so a message is never delivered twice. What a
// crash can still cost is the one message whose claimer died between its rename to delivering
// and the write itself, two system calls apart.

#include <functional>
#include <string>
#include <string_view>

#include "tool/vask/den.hpp"

namespace vask {

inline constexpr std::size_t max_body_bytes = 64 * 1024;

struct Message {
    std::string sender;
    std::string body;
};

// The body of a message from what `send` read on standard input: one line, whose final "\n"
// is dropped. Refuses (usage error) an empty, oversized or multi-line body, one that is not
// UTF-8 text, or one with control characters other than tab.
std::string body_from_input(std::string input);

// "<role>-<pid>-<start time>": this process as a claimer, told apart from any other process,
// also a later one with the same pid.
std::string claimer_name(std::string_view role);

// The line a deliverer writes for `message`; it contains the body unchanged.
std::string delivery_line(const Message& message);

// Publishes `message` into `listener_id`'s inbox; returns the entry's name.
std::string publish(const Den& den, std::string_view listener_id, const Message& message);

// Takes over the claims of dead claimers, then claims every message now in the inbox, oldest
// first, and hands each to `deliver`, which returns false to stop (its output is gone; the
// message it failed to write stays claimed, to be taken over once this process has ended).
// `claimer` is this process's claimer_name.
void claim_and_deliver(const Den& den, std::string_view listener_id, std::string_view claimer,
                       const std::function<bool(const Message&)>& deliver);

// Claims the entry `name` to withdraw it; true when it was still undelivered and is now gone.
bool withdraw(const Den& den, std::string_view listener_id, std::string_view name);

}  // namespace vask
