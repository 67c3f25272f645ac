// A suite block whose path holds a line break, inside one that is good: the program ends at
// start, naming the test and the path.

#include "testrun/testrun.hpp"

TR_SUITE("fruit") {
    TR_TEST(ripe) {}

    TR_SUITE("apple\nand pear") {
        TR_TEST(split_over_two_lines) {}
    }
}
