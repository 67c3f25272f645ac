// A test program that asks for the runner's report of exhausted memory, and a test that asks for
// more memory than any system has.

#include <cstddef>
#include <new>

#include <testrun/testrun.hpp>

namespace {

volatile std::size_t g_huge = std::size_t{1} << 62;
void* volatile g_kept = nullptr;

}  // namespace

TR_TEST(asks_for_too_much) {
    g_kept = ::operator new(g_huge);
}
