// A table whose rows BAD_ROWS picks when the program's table is built: good ones when it is
// unset, else the fault it names.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "testrun/families.hpp"
#include "testrun/testrun.hpp"

namespace {

struct Row {
    std::string label;
};

std::vector<Row> rows() {
    const char* bad = std::getenv("BAD_ROWS");
    const std::string fault = bad != nullptr ? bad : "";
    if (fault == "same label") {
        return {{"apple"}, {"pear"}, {"apple"}};
    }
    if (fault == "empty label") {
        return {{"apple"}, {""}};
    }
    if (fault == "line break") {
        return {{"apple\nand pear"}};
    }
    if (fault == "throws") {
        throw std::runtime_error("no rows today");
    }
    if (fault == "fails") {
        TR_FAIL("no rows either");
    }
    return {{"apple"}, {"pear"}};
}

}  // namespace

TR_SUITE("fruit") {
    TR_TEST_EACH(ripe, rows(), row) {
        TR_CHECK(!row.label.empty());
    }
}

TR_TEST(plain) {}
