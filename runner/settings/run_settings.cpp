/*
 * Settles how many threads a run uses, taking the first source that has an answer: the parsed
 * option, the environment, then the hardware. The environment is not consulted when the option was
 * given.
 */
#include "runner/settings/run_settings.hpp"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "runner/settings/number_rules.hpp"
#include "testrun/failure.hpp"

namespace testrun {

// Keeps the narrowing cast in parse_thread_count_variable from losing bits.
static_assert(std::numeric_limits<std::size_t>::max() == std::numeric_limits<std::uint64_t>::max(),
              "thread counts are read with the 64-bit number rules");

Expected<std::size_t, std::string> parse_thread_count_variable(std::string_view variable,
                                                               std::string_view value) {
    const auto count = parse_unsigned(value);
    // Zero parses as a number but is refused like malformed text, with the same message.
    if (!count || *count == 0) {
        return Unexpected(
            fmt::format("{} is `{}`, should be a positive integer.", variable, value));
    }
    return static_cast<std::size_t>(*count);
}

std::size_t resolve_thread_count(const RunSettings& settings, const EnvLookup& env) {
    if (settings.test_threads) {
        return *settings.test_threads;
    }
    if (const auto value = env(kThreadsVar)) {
        auto count = parse_thread_count_variable(kThreadsVar, *value);
        if (!count) {
            fail(std::move(count).error());
        }
        return *count;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    // The standard library returns 0 when it cannot tell the processor count, and a run needs at
    // least one thread.
    return processors == 0 ? 1 : processors;
}

}  // namespace testrun
