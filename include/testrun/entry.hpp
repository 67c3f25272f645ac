#pragma once
// The runner's entry for test programs: `main` hands it the program's table and nothing else.

#include <span>
#include <vector>

#include "testrun/records.hpp"

namespace testrun {

// Every test registered in this program, in name order.
std::vector<TestDescriptor> registered_tests();

// The same tests without a copy: the program's own table, put in name order where it stands.
// The table lasts as long as the program.
std::span<const TestDescriptor> registered_tests_in_place();

// Reads the process's command line, then prints help, lists or runs the selected tests. Returns
// when the program should end with status 0; ends the process itself with 101 otherwise.
void test_main_static(std::span<const TestDescriptor> tests);

}  // namespace testrun
