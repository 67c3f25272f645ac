/*
 * Pairs _aligned_malloc with _aligned_free, since plain free cannot take such a block; releasing
 * null does nothing.
 */
#include <malloc.h>

#include "runner/platform/aligned_memory.hpp"

namespace testrun::platform {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
    return _aligned_malloc(size, alignment);
}

void release_aligned(void* memory) noexcept {
    _aligned_free(memory);
}

}  // namespace testrun::platform
