#pragma once
// The plan of an exploration: which hook delays and faults its runs take, and the jitter and
// drawn moments that the seed fixes for each run, so that any run can be repeated exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/fault.hpp"

namespace explorer {

struct Sweep {
    std::vector<double> delays_ms;
    std::vector<Fault> faults;
    double linger_ms = 0;  // see RunPlan
};

// "5", "0,5,10", "0-20" (every millisecond) or "0-20:2" (every second one); milliseconds.
std::optional<std::vector<double>> parse_delays(std::string_view text, std::string& error);
// The shortest text parse_delays reads back as `delays`.
std::string delays_text(const std::vector<double>& delays);

// The delays from 0 to twice the stream's delivery time, at most 11 of them, whole
// milliseconds: both roads then win in some runs.
std::vector<double> sweep_around(double stream_delivery_ms);

struct RunPlan {
    std::uint64_t index = 0;
    double nominal_delay_ms = 0;
    double delay_ms = 0;  // with the jitter, never below 0
    Fault fault;
    std::optional<double> kill_at_ms;
    // After a hook check that delivered, the listener stays up this long before it is stopped:
    // a tool that also writes the message to its stream a little later is caught doing so.
    double linger_ms = 0;
};

// Run `index` takes delay index % D and fault (index / D) % F; its jitter (uniform within
// ±jitter_ms/2) and a drawn kill moment come from the seed and the index alone.
RunPlan plan_run(const Sweep& sweep, std::uint64_t seed, std::uint64_t index, double jitter_ms);

}  // namespace explorer
