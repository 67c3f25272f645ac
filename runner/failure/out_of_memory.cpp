// Memory exhaustion. The global allocation functions are replaced so that a failed allocation
// reports the size it asked for, "memory allocation of {} bytes failed", then the backtrace part
// for the backtrace setting, and ends the process at once. A new-handler installed with
// std::set_new_handler still gets its chance first. The nothrow forms keep returning null.

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runner/failure/reporter.hpp"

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
        std::abort();
    }
    // The one-line hint is written here whether or not a report has shown it already.
    const BacktraceStyle style = backtrace_style();
    write_stderr(backtrace_part(style, /*with_hint=*/true));
    std::abort();
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        void* memory =
            alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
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

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) {
        size = 1;
    }
    return alignment <= alignof(std::max_align_t)
               ? std::malloc(size)
               : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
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
