#pragma once
// The plan of an exploration: which moments and faults its runs take, and the jitter and drawn
// moments that the seed fixes for each run, so that any run can be repeated exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/fault.hpp"

namespace explorer {

// What a sweep moves from run to run.
enum class Axis {
    // The hook check starts this long after `send` has ended; the listener runs freely.
    HookDelay,
    // The listener is stopped before `send` and resumed this long after the hook check has
    // started; when negative, the listener resumes as `send` ends and the hook check starts that
    // much later. Both roads then reach the message at moments the sweep chooses.
    ListenerResume,
};

std::string_view axis_name(Axis axis);  // "delay" or "resume", as records name it

struct Sweep {
    std::vector<double> points_ms;  // along `axis`
    std::vector<Fault> faults;
    double linger_ms = 0;  // see RunPlan
    Axis axis = Axis::HookDelay;
};

// "5", "0,5,10", "0-20" (every millisecond) or "0-20:2" (every second one); milliseconds.
std::optional<std::vector<double>> parse_delays(std::string_view text, std::string& error);
// As parse_delays, for --resume: moments may be negative ("-2-6:0.5", "-3,0,3").
std::optional<std::vector<double>> parse_resumes(std::string_view text, std::string& error);
// The shortest text that parse_delays or parse_resumes reads back as `points`.
std::string points_text(const std::vector<double>& points);

struct RunPlan {
    std::uint64_t index = 0;
    double nominal_delay_ms = 0;
    double delay_ms = 0;  // with the jitter, never below 0
    // Along Axis::ListenerResume: when the stopped listener resumes, after the hook check's start.
    std::optional<double> nominal_resume_ms;
    std::optional<double> resume_ms;  // with the jitter
    Fault fault;
    std::optional<double> kill_at_ms;
    // After a hook check that delivered, the listener stays up this long before it is stopped:
    // a tool that also writes the message to its stream a little later is caught doing so.
    double linger_ms = 0;
};

// Run `index` takes point index % P and fault (index / P) % F; its jitter (uniform within
// ±jitter_ms/2) and a drawn kill moment come from the seed and the index alone.
RunPlan plan_run(const Sweep& sweep, std::uint64_t seed, std::uint64_t index, double jitter_ms);

// A run at exactly `resume_ms` along Axis::ListenerResume, with no fault: what the search for
// the crossing tries.
RunPlan plan_resume(std::uint64_t index, double resume_ms, double linger_ms);

}  // namespace explorer
