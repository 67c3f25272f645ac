#pragma once
// What one run of an exploration found, how it is judged, and its JSON line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "explorer/fault.hpp"

namespace explorer {

// Which road delivered the race token.
enum class Outcome { Stream, Hook, Both, Neither, Error };

// A breach of the promise: the token came more than once, never came, or the run could not be
// carried out because the tool broke its contract (a failed send, a late info.json, ...).
enum class Violation { None, Duplicate, Lost, Error };

std::string_view outcome_name(Outcome outcome);
std::string_view violation_name(Violation violation);

struct RunRecord {
    std::uint64_t run = 0;             // index in the whole exploration, across shards
    double delay_ms = 0;               // hook delay, jitter included
    Fault fault;                       // as the sweep gives it
    std::optional<double> kill_at_ms;  // a kill: when it was sent, after the end of `send`
    std::size_t stream_count = 0;
    std::size_t hook_count = 0;
    // From the start of `send` (the listener may deliver before `send` has ended) to the
    // token's line on the stream, and to the end of the hook check that delivered it.
    std::optional<double> stream_latency_ms;
    std::optional<double> hook_latency_ms;
    std::optional<std::string> error;  // why the run could not be judged
    double nominal_delay_ms = 0;       // the sweep's delay, before jitter
    // Swept along the listener's resume (Axis::ListenerResume): when the stopped listener
    // resumed, after the hook check's start, with and without the jitter. Nothing for a sweep of
    // hook delays.
    std::optional<double> resume_ms;
    std::optional<double> nominal_resume_ms;

    Outcome outcome() const;
    Violation violation() const;
};

nlohmann::json to_json(const RunRecord& record);
// A record from its JSON line; an error text for a line that is not one.
std::optional<RunRecord> record_from_json(const nlohmann::json& line, std::string& error);

}  // namespace explorer
