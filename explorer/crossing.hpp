#pragma once
// The search for the crossing: the moment, after the hook check starts, at which the listener
// stopped before `send` must resume for each road to win about half the runs. Resumed earlier,
// the listener wins; later, the hook check does. The search tries a moment on a few runs, moves
// away from the road that won most, and bisects once it has seen each road win; the runs of the
// exploration are then spent around what it found.
//
// This is the logic alone: the caller runs the probes and tells their outcomes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace explorer {

// How the runs at one moment ended: won by one road alone, or not (both, neither, an error).
struct Probe {
    double resume_ms = 0;
    std::size_t stream = 0;
    std::size_t hook = 0;
    std::size_t undecided = 0;
};

struct SearchSettings {
    double first_ms = 0;
    double first_step_ms = 4;     // away from the first moment; doubled at every step
    double farthest_ms = 2000;    // the search gives up beyond ±this
    double resolution_ms = 0.25;  // bisection ends when the bracket is this narrow
    std::size_t most_probes = 16;
};

enum class SearchEnd {
    Even,            // a probe split about evenly between the roads
    Bracketed,       // the moments where each road won most are one resolution apart
    OutOfProbes,     // each road has won, but the probes ran out before the bracket closed
    HookNeverWon,    // the hook check lost even with the listener resumed the farthest after it
    StreamNeverWon,  // the stream lost even with the listener resumed the farthest before it
    NoRoadAlone,     // a probe in which no run was won by one road alone
};

class CrossingSearch {
  public:
    explicit CrossingSearch(SearchSettings settings = {});

    // The moment to probe next; nothing once the search has ended.
    std::optional<double> next() const { return next_; }
    // The outcome of the runs at next().
    void add(const Probe& probe);

    const std::vector<Probe>& probes() const { return probes_; }
    std::optional<SearchEnd> end() const { return end_; }
    // Where the roads cross, once the search has found it.
    std::optional<double> crossing() const { return crossing_; }
    // The latest moment where the stream won most runs, and the earliest where the hook check did.
    std::optional<double> stream_side() const { return stream_side_; }
    std::optional<double> hook_side() const { return hook_side_; }

  private:
    void step_outwards(double from, double direction);
    void finish(SearchEnd end, std::optional<double> crossing = std::nullopt);

    SearchSettings settings_;
    std::vector<Probe> probes_;
    std::optional<double> stream_side_;  // the latest moment where the stream won most
    std::optional<double> hook_side_;    // the earliest moment where the hook check won most
    double step_ms_;
    std::optional<double> next_;
    std::optional<SearchEnd> end_;
    std::optional<double> crossing_;
};

// The share of a probe's runs that a road won alone, by which a probe counts as even.
inline constexpr double kEvenShareLow = 0.4;
inline constexpr double kEvenShareHigh = 0.6;

// The exploration's moments around `crossing`: kWindowPoints moments kWindowStepMs apart,
// centred on it to the tenth of a millisecond.
inline constexpr std::size_t kWindowPoints = 9;
inline constexpr double kWindowStepMs = 0.5;
std::vector<double> moments_around(double crossing);

// Where the crossing was found and why there, or why none was: the line the explorer prints.
std::string search_end_text(const CrossingSearch& search);

}  // namespace explorer
