#pragma once
// Floating values as the machine-read reports write them.

#include <string>

#include "testrun/records.hpp"

namespace testrun {

// The shortest decimal text that reads back as the same double, never in exponent form and
// without a decimal point when whole: 1.5, 2, 0.000001.
std::string shortest_decimal(double value);

// The duration in seconds: whole seconds plus the nanoseconds beyond them.
double seconds_of(Duration duration);

}  // namespace testrun
