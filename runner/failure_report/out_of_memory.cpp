// Memory exhaustion, for a program that asks for it by linking testrun::out_of_memory_report
// (runner/CMakeLists.txt). The global allocation functions are replaced so that a failed
// allocation reports the size it asked for, "memory allocation of {} bytes failed", then the
// backtrace part for the backtrace setting, and ends the process at once. A new-handler installed
// with std::set_new_handler still gets its chance first. The nothrow forms keep returning null.
//
// Never part of the runner library itself: a test program may replace these functions for its
// own purposes (counting allocations, failing them on purpose), and without a replacement a
// failed allocation throws std::bad_alloc, which a test can catch.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runner/failure_report/reporter.hpp"
#include "runner/platform/aligned_memory.hpp"
#include "runner/platform/process_end.hpp"

namespace testrun {
namespace {

std::atomic<bool> g_reporting{false};

[[noreturn]] void report_exhaustion(std::size_t size) noexcept {
    char line[96];
    const int length =
        std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    write_stderr(std::string_view(line, static_cast<std::size_t>(length)));
    if (g_reporting.exchange(true)) {
        // Memory ran out again while the first report was being written.
        write_stderr("skipping backtrace printing to avoid potential recursion\n");
        platform::fast_fail();
    }
    // The one-line hint is written here whether or not a report has shown it already.
    const BacktraceStyle style = backtrace_style();
    write_stderr(backtrace_part(style, /*with_hint=*/true));
    platform::fast_fail();
}

// Plain allocations (alignment 0) come from malloc, aligned ones from the platform, whatever
// the alignment: the aligned forms of operator delete below hand them back to the platform.
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) {
        size = 1;
    }
    return alignment == 0 ? std::malloc(size) : platform::allocate_aligned(size, alignment);
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        void* memory = allocate_or_null(size, alignment);
        if (memory != nullptr) {
            return memory;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            report_exhaustion(size);
        }
        handler();
    }
}

}  // namespace
}  // namespace testrun

void* operator new(std::size_t size) {
    return testrun::allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return testrun::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return testrun::allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return testrun::allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return testrun::allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return testrun::allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testrun::allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testrun::allocate_or_null(size, static_cast<std::size_t>(a));
}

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
    testrun::platform::release_aligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    testrun::platform::release_aligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    testrun::platform::release_aligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    testrun::platform::release_aligned(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    testrun::platform::release_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    testrun::platform::release_aligned(p);
}
