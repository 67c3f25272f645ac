#pragma once
// One run of an exploration: the race scenario with the delay and the fault of its plan,
// observed closely enough to tell which road delivered and how fast.

#include "explorer/run_record.hpp"
#include "explorer/sweep.hpp"

namespace explorer {

// Runs the scenario once in an isolated home of its own. A check of the scenario that fails
// (the tool broke its contract) ends the run with that failure's message as its error; its
// report goes nowhere else.
RunRecord explore_once(const RunPlan& plan);

}  // namespace explorer
