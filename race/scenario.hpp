#pragma once
// The pieces of the exactly-once scenario: its fixed waits, the delivery wait and the counting
// of the race token.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "race/stream_collector.hpp"

namespace race {

using namespace std::chrono_literals;

inline constexpr auto kSettleWait = 500ms;
inline constexpr auto kHookDelay = 50ms;
inline constexpr auto kDeliveryWindow = 2s;
inline constexpr auto kDeliveryPollInterval = 100ms;
inline constexpr auto kExitWindow = 12s;
inline constexpr auto kExitPollInterval = 200ms;

// Polls the stream and the hook output for the token until either holds it or the delivery
// window has passed; running out of time is not a failure.
void wait_for_delivery(const StreamCollector& stream, std::string_view hook_output,
                       std::string_view token);

// Non-overlapping occurrences of `token` in `text`, scanning from the start.
std::size_t count_occurrences(std::string_view text, std::string_view token);

}  // namespace race
