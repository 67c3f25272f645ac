#pragma once
// The picture of an exploration, as an SVG document a browser or any SVG viewer shows: for
// each fault, the share of runs each road won by hook delay, and the delivery latency of each
// road by hook delay.

#include <string>

#include "explorer/summary.hpp"

namespace explorer {

std::string chart_svg(const Summary& summary);

}  // namespace explorer
