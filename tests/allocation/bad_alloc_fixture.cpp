// Tests whose allocations fail for real, in a program that links the runner as any test program
// does (testrun::main, without the out-of-memory report), run whole by test_bad_alloc.py: the
// escaping std::bad_alloc must fail its test as the escaping std::runtime_error does, and the
// test after it must still run.

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "testrun/testrun.hpp"

namespace {

// Beyond any address space, so that no system can grant it, however it overcommits.
volatile std::size_t g_huge = std::size_t{1} << 62;

struct alignas(64) Aligned {
    char bytes[64];
};

// Where a block is kept, so that the compiler cannot leave out a new and delete pair (clang
// leaves out an allocation whose memory nobody looks at, a vector's included).
void* volatile g_kept = nullptr;

void reserve_and_keep(std::vector<char>& buffer) {
    buffer.reserve(g_huge);
    g_kept = buffer.data();
}

template <typename T>
void allocate_and_release(std::size_t count) {
    g_kept = new T[count];
    delete[] static_cast<T*>(g_kept);
}

}  // namespace

TR_TEST(bad_alloc_caught_inside_the_test) {
    struct Route {
        const char* name;
        std::function<void()> allocate;
    };
    const Route routes[] = {
        {"vector reserve",
         [] {
             std::vector<char> buffer;
             reserve_and_keep(buffer);
         }},
        {"operator new", [] { ::operator delete(::operator new(g_huge)); }},
        {"new[]", [] { allocate_and_release<char>(g_huge); }},
        {"aligned new[]", [] { allocate_and_release<Aligned>(g_huge / sizeof(Aligned)); }},
    };
    for (const Route& route : routes) {
        bool caught = false;
        try {
            route.allocate();
        } catch (const std::bad_alloc&) {
            caught = true;
        }
        TR_EXPECT(caught, "{}: no std::bad_alloc", route.name);
    }
    g_kept = new (std::nothrow) char[g_huge];
    TR_CHECK(g_kept == nullptr);
}

TR_TEST(bad_alloc_escaping_the_test) {
    std::vector<char> buffer;
    reserve_and_keep(buffer);
}

// Runs after the escape in name order, on one thread.
TR_TEST(later_test_allocates_as_usual) {
    std::vector<std::string> words(1000, "allocated");
    TR_CHECK_EQ(words.back(), "allocated");
}

TR_TEST(runtime_error_escaping_the_test) {
    throw std::runtime_error("escaped");
}
