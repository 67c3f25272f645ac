#pragma once
// The program's own registered tests, for the tests of registration.

#include <algorithm>
#include <string>
#include <vector>

#include "testrun/checks.hpp"
#include "testrun/records.hpp"

namespace own_table {

// A copy of the table, made once.
inline const std::vector<testrun::TestDescriptor>& table() {
    static const std::vector<testrun::TestDescriptor> tests = testrun::registered_tests();
    return tests;
}

inline const testrun::TestDescriptor& test(const std::string& name) {
    const auto found = std::find_if(table().begin(), table().end(),
                                    [&](const auto& desc) { return desc.name.text == name; });
    TR_CHECK(found != table().end(), "{} is not registered", name);
    return *found;
}

}  // namespace own_table
