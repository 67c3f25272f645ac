/*
 * Waits by polling until a token shows up in the collected stream or the hook's output, and counts
 * how often a token occurs in a text.
 */
#include "race/scenario.hpp"

#include <thread>

#include "testrun/checks.hpp"

namespace race {

void wait_for_delivery(const StreamCollector& stream, std::string_view hook_output,
                       std::string_view token) {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryWindow;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stream.snapshot().find(token) != std::string::npos ||
            hook_output.find(token) != std::string_view::npos) {
            return;
        }
        std::this_thread::sleep_for(kDeliveryPollInterval);
    }
}

std::size_t count_occurrences(std::string_view text, std::string_view token) {
    // An empty token would match again at the same place forever.
    if (token.empty()) {
        return 0;
    }
    std::size_t count = 0;
    // The search resumes past the whole match, so "aaaa" holds "aa" twice, not three times.
    for (auto at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
        ++count;
    }
    return count;
}

}  // namespace race
