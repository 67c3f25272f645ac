#pragma once
// A listener's inbox: publishing a message into it, and taking messages out of it for delivery.
//
// Exactly-once by construction. A message is published by link(2) of a fully written file into
// inbox/ under a fresh name, and link never replaces an existing entry, so every published message
// is exactly one directory entry, and nothing ever puts an entry back. A deliverer (the listener,
// a hook check, or a sender taking its message back) first claims an entry: it renames
// inbox/<name> to claimed/<name>.<claimer>, where <claimer> is unique among running processes.
// rename(2) moves one directory entry atomically (the kernel serialises it against every other
// change of the inbox folder): of any number of renames of inbox/<name>, exactly one finds the
// entry and moves it, and every later one fails with ENOENT because the entry is gone. Only the
// process whose rename succeeded reads the message, from its own claimed name that no other
// process touches, and only it writes the message out. So two deliverers can never both win,
// whatever the timing; and a message the listener has not claimed yet is still in the inbox for
// its next pulse, so it is not lost either.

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

// The line a deliverer writes for `message`; it contains the body unchanged.
std::string delivery_line(const Message& message);

// Publishes `message` into `listener_id`'s inbox; returns the entry's name.
std::string publish(const Den& den, std::string_view listener_id, const Message& message);

// Claims every message now in the inbox, oldest first, and hands each to `deliver`, which
// returns false to stop (its output is gone). `claimer` tells this process's claims apart.
void claim_and_deliver(const Den& den, std::string_view listener_id, std::string_view claimer,
                       const std::function<bool(const Message&)>& deliver);

// Claims the entry `name` to withdraw it; true when it was still undelivered and is now gone.
bool withdraw(const Den& den, std::string_view listener_id, std::string_view name);

}  // namespace vask
