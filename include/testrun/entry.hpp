#pragma once
// The runner's entry for test programs: `main` hands it the program's table and nothing else.

#include <span>
#include <vector>

#include "testrun/records.hpp"

namespace testrun {

// Reads the process's command line, then prints help, lists or runs the selected tests. Returns
// when the program should end with status 0; ends the process itself with 101 otherwise.
void test_main_static(std::span<const TestDescriptor> tests);

}  // namespace testrun
