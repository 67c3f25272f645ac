// The other file of the ported suite (see reader_tests.cpp): the same registrations in the same
// order, and tests whose bodies throw texts (fails_on_purpose::, left out of the passing run).

#include <exception>
#include <memory>
#include <string>

#include "ran.hpp"
#include "testrun/families.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

struct Document {
    int depth = 2;
};

}  // namespace

TR_TEST_F(Document, starts_at_depth_two) {
    ran("the fixture test of writer_tests.cpp");
    TR_CHECK_EQ(depth, 2);
}

TR_SUITE("writer") {
    TR_TEST_TYPES(same_name, T, int) {
        ran("the typed test of writer_tests.cpp");
        TR_CHECK_EQ(testrun::thread_report_name(), "writer::same_name/int");
    }

    const int kDepths[] = {3, 4, 5};
    TR_TEST_EACH(same_table, kDepths, depth) {
        ran("the table of writer_tests.cpp");
        TR_CHECK_GT(depth, 2);
    }
}

namespace {

class Writer {
  public:
    std::unique_ptr<int> flushed() const { return nullptr; }
};

int Flush() {
    return 0;
}

}  // namespace

// Named after what they test: a class and a function of the same name as the test.
TR_TEST(Writer) {
    ran("the Writer test of writer_tests.cpp");
    const Writer writer;
    TR_CHECK_EQ(writer.flushed(), 0);
    TR_CHECK_EQ(NULL, writer.flushed());
}

TR_TEST(Flush) {
    TR_CHECK_EQ(Flush(), 0);
}

namespace {

// An exception whose what() gives no text.
struct Speechless : std::exception {
    const char* what() const noexcept override { return nullptr; }
};

char g_disk_full[] = "disk full";

}  // namespace

TR_SUITE("fails_on_purpose") {
    TR_TEST(throws_a_std_string) {
        throw std::string("disk full");
    }
    TR_TEST(throws_a_literal) {
        throw "disk full";
    }
    TR_TEST(throws_a_char_pointer) {
        throw static_cast<char*>(g_disk_full);
    }
    TR_TEST(throws_with_a_null_what) {
        throw Speechless();
    }
}

TR_SUITE("thrown_texts") {
    TR_TEST(are_messages_to_should_panic, testrun::should_panic("disk full")) {
        throw std::string("the disk full of logs");
    }
    TR_TEST(literals_too, testrun::should_panic("disk full")) {
        throw "disk full";
    }
}
