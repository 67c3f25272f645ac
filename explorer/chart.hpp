#pragma once
// The picture of an exploration, as an SVG document a browser or any SVG viewer shows: for
// each fault, the share of runs each road won at each point of the sweep (a hook delay or a
// listener resume) with the number of runs spent there, and the delivery latency of each road.

#include <string>

#include "explorer/summary.hpp"

namespace explorer {

std::string chart_svg(const Summary& summary);

}  // namespace explorer
