#pragma once
// The name order of the test table.

#include <cstddef>
#include <vector>

#include "testrun/records.hpp"

namespace testrun {

// Whether `a` comes before `b` in name order: bytewise, but for the numbers that follow a '/',
// which go by their value (name/2 before name/10).
bool before_by_name(const TestDescriptor& a, const TestDescriptor& b);

// Positions in `table`, in name order; equal names keep their order in the table.
std::vector<std::size_t> name_order(const std::vector<TestDescriptor>& table);

}  // namespace testrun
