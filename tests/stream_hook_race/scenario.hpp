#pragma once
// The pieces of the exactly-once scenario: its fixed waits, the discovery of the listener's
// session, the bounded polling loops and the counting of the race token.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/stream_hook_race/process.hpp"
#include "tests/stream_hook_race/stream_collector.hpp"

namespace race {

using namespace std::chrono_literals;

inline constexpr auto kSettleWait = 500ms;
inline constexpr auto kHookDelay = 50ms;
inline constexpr auto kDeliveryWindow = 2s;
inline constexpr auto kDeliveryPollInterval = 100ms;
inline constexpr auto kExitWindow = 12s;
inline constexpr auto kExitPollInterval = 200ms;
// How long the reader may take to see the end of the listener's output once the listener has
// been reaped. Only a process that inherited the pipe's writing end can hold it up that long.
inline constexpr auto kReaderJoinBound = 5s;

// Polls the stream and the hook output for the token until either holds it or the delivery
// window has passed; running out of time is not a failure.
void wait_for_delivery(const StreamCollector& stream, std::string_view hook_output,
                       std::string_view token);

// Polls the listener until it has ended, the question itself fails, or the exit window has
// passed.
void wait_for_exit(ChildProcess& listener);

// Kills and reaps the listener; one that already ended is no error, and nothing here fails.
void terminate_and_reap(ChildProcess& listener);

// Non-overlapping occurrences of `token` in `text`, scanning from the start.
std::size_t count_occurrences(std::string_view text, std::string_view token);

}  // namespace race
