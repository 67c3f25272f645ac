#pragma once
// The runner's entry for test programs: `main` hands it the program's table and nothing else.

#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "testrun/records.hpp"

namespace testrun {

// Reads the process's command line, then prints help, lists or runs the selected tests. Returns
// when the program should end with status 0; ends the process itself with 101 otherwise.
#if __cplusplus >= 202002L
void test_main_static(std::span<const TestDescriptor> tests);
#endif
// The same for a program compiled as C++17: `test_main_static(registered_tests())`.
void test_main_static(const std::vector<TestDescriptor>& tests);

}  // namespace testrun
