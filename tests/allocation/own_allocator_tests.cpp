// A test program with global allocation functions of its own, as suites that count allocations
// or fail them on purpose have: every replaceable form of operator new and delete. It links the
// runner like any test program (testrun::main), so linking at all shows that the runner defines
// none of them; its tests show that the program's own are the ones in use, and that a failure
// they inject reaches the test as std::bad_alloc.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "testrun/testrun.hpp"

namespace {

// Per thread, so that what the runner's own threads allocate meanwhile counts for nothing here.
thread_local std::size_t t_allocations = 0;
thread_local bool t_fail_next = false;

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    if (t_fail_next) {
        t_fail_next = false;
        return nullptr;
    }
    ++t_allocations;
    const std::size_t bytes = size == 0 ? 1 : size;
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(bytes);
    }
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void* allocate(std::size_t size, std::size_t alignment) {
    void* memory = allocate_or_null(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(a));
}

// aligned_alloc's blocks are released by free, as malloc's are.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

struct alignas(64) Aligned {
    char bytes[64];
};

}  // namespace

TR_TEST(own_allocator_counts_what_the_test_allocates) {
    const std::size_t before = t_allocations;
    auto single = std::make_unique<int>(1);
    auto many = std::make_unique<int[]>(4);
    auto aligned = std::make_unique<Aligned>();
    std::unique_ptr<int> nothrow(new (std::nothrow) int(2));
    TR_CHECK_EQ(t_allocations - before, 4u);
}

TR_TEST(own_allocator_failure_is_caught_by_the_test) {
    std::vector<std::string> words;
    t_fail_next = true;
    TR_CHECK_THROWS(words.reserve(8), std::bad_alloc);
    // The nothrow form reports the same failure by null.
    t_fail_next = true;
    TR_CHECK(std::unique_ptr<int>(new (std::nothrow) int(1)) == nullptr);
    words.reserve(8);
    TR_CHECK_EQ(words.capacity(), 8u);
}
