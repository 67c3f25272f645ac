// One of two files of a suite ported from another framework, written as such files are: a
// fixture test at namespace scope, a typed test and a table of names that the other file uses
// too, tests named after what they test and null pointer checks against 0 and NULL. Each body
// says which file it belongs to, so that a test that runs the other file's body is seen from
// outside (test_ported_suite.py).
//
// The fixture test and the suite block stand first and in the same order in both files: what
// the macros name after __COUNTER__ is then named the same in both files.

#include <cstddef>
#include <string>

#include "ran.hpp"
#include "testrun/families.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

struct Document {
    int depth = 1;
};

}  // namespace

TR_TEST_F(Document, starts_at_depth_one) {
    ran("the fixture test of reader_tests.cpp");
    TR_CHECK_EQ(depth, 1);
}

TR_SUITE("reader") {
    TR_TEST_TYPES(same_name, T, int) {
        ran("the typed test of reader_tests.cpp");
        TR_CHECK_EQ(testrun::thread_report_name(), "reader::same_name/int");
    }

    const int kDepths[] = {1, 2};
    TR_TEST_EACH(same_table, kDepths, depth) {
        ran("the table of reader_tests.cpp");
        TR_CHECK_LT(depth, 3);
    }
}

namespace {

class Reader {
  public:
    explicit Reader(const char* text) : text_(text) {}
    const char* next() const { return text_; }

  private:
    const char* text_;
};

}  // namespace

// Named after what it tests: the body's `Reader` is the class.
TR_TEST(Reader) {
    ran("the Reader test of reader_tests.cpp");
    const Reader reader("x");
    TR_CHECK_NE(reader.next(), NULL);
    TR_CHECK_NE(0, reader.next());
    const Reader empty(nullptr);
    TR_CHECK_EQ(empty.next(), 0);
    TR_CHECK_EQ(NULL, empty.next());
}
