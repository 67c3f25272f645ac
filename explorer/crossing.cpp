/*
 * Looks for the moment where both roads win equally often, as a small state machine that runs
 * nothing itself. The caller probes at next(), hands the counts to add(), and repeats until next()
 * is empty. While one road alone has won, add() walks away from it in doubling steps; once both
 * sides are set, it halves the bracket between them. Every ending goes through finish(), after
 * which add() changes nothing.
 */
#include "explorer/crossing.hpp"

#include <cmath>

#include <fmt/format.h>

namespace explorer {

CrossingSearch::CrossingSearch(SearchSettings settings)
    : settings_(settings), step_ms_(settings.first_step_ms), next_(settings.first_ms) {}

void CrossingSearch::add(const Probe& probe) {
    if (end_) {
        return;
    }
    probes_.push_back(probe);
    const std::size_t decided = probe.stream + probe.hook;
    if (decided == 0) {
        finish(SearchEnd::NoRoadAlone);
        return;
    }
    // Undecided runs do not count: 3 by stream, 1 by hook and 6 undecided give a share of 0.25, a
    // win for the stream.
    const double hook_share = static_cast<double>(probe.hook) / static_cast<double>(decided);
    if (hook_share >= kEvenShareLow && hook_share <= kEvenShareHigh) {
        finish(SearchEnd::Even, probe.resume_ms);
        return;
    }
    (hook_share > 0.5 ? hook_side_ : stream_side_) = probe.resume_ms;
    if (stream_side_ && hook_side_) {
        const double middle = (*stream_side_ + *hook_side_) / 2;
        // Relies on the hook side being the later moment, which makes the difference positive. A
        // bracket from 4 to 12 reaches the default resolution of 0.25 after five halvings.
        if (*hook_side_ - *stream_side_ <= settings_.resolution_ms) {
            finish(SearchEnd::Bracketed, middle);
        } else if (probes_.size() >= settings_.most_probes) {
            finish(SearchEnd::OutOfProbes, middle);
        } else {
            next_ = middle;
        }
        return;
    }
    // Only one road has won so far: the crossing lies farther towards the other.
    if (hook_side_) {
        step_outwards(*hook_side_, -1);
    } else {
        step_outwards(*stream_side_, +1);
    }
}

// With the default settings and the stream always winning, the moments are 0, 4, 12, 28 and so on
// to 1020; the next, 2044, lies beyond 2000 and ends the search unprobed.
void CrossingSearch::step_outwards(double from, double direction) {
    const double moment = from + direction * step_ms_;
    step_ms_ *= 2;
    if (std::fabs(moment) > settings_.farthest_ms) {
        finish(direction > 0 ? SearchEnd::HookNeverWon : SearchEnd::StreamNeverWon);
    } else {
        next_ = moment;
    }
}

void CrossingSearch::finish(SearchEnd end, std::optional<double> crossing) {
    end_ = end;
    crossing_ = crossing;
    next_.reset();
}

std::vector<double> moments_around(double crossing) {
    // 3.14 gives the centre 3.1 and the moments 1.1 to 5.1. The number of points is odd, so the
    // centre itself is among them.
    const double centre = std::round(crossing * 10) / 10;
    const double half = static_cast<double>(kWindowPoints / 2);
    std::vector<double> moments;
    for (std::size_t i = 0; i < kWindowPoints; ++i) {
        // Rounded again, so that the printed list reads back as these very moments.
        const double moment = centre + (static_cast<double>(i) - half) * kWindowStepMs;
        moments.push_back(std::round(moment * 1000) / 1000);
    }
    return moments;
}

std::string search_end_text(const CrossingSearch& search) {
    if (!search.end()) {
        return "the search has not ended";
    }
    // There is a last probe, since add() stores it before it can end the search.
    const double last = search.probes().back().resume_ms;
    switch (*search.end()) {
        case SearchEnd::Even:
            return fmt::format("crossing at {:g} ms: each road won about half the runs there",
                               last);
        case SearchEnd::Bracketed:
        case SearchEnd::OutOfProbes:
            // Both endings come from the branch of add() where the two sides are set, and both
            // pass a crossing, so all three hold values.
            return fmt::format(
                "crossing at {:g} ms: between {:g} ms, where the stream won most runs, and {:g} "
                "ms, "
                "where the hook check did{}",
                *search.crossing(), *search.stream_side(), *search.hook_side(),
                *search.end() == SearchEnd::OutOfProbes ? " (the search ran out of probes)" : "");
        case SearchEnd::HookNeverWon:
            return fmt::format(
                "no crossing: the hook check never won most runs, even with the listener resumed "
                "{:g} ms after it started",
                last);
        case SearchEnd::StreamNeverWon:
            return fmt::format(
                "no crossing: the stream never won most runs, even with the listener resumed {:g} "
                "ms before the hook check",
                -last);
        case SearchEnd::NoRoadAlone:
            return fmt::format("no crossing: no run at {:g} ms was won by one road alone", last);
    }
    return "?";
}

}  // namespace explorer
