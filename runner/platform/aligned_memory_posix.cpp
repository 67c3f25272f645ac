#include <cstdlib>

#include "runner/platform/aligned_memory.hpp"

namespace testrun::platform {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
    // aligned_alloc wants a whole number of alignments.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void release_aligned(void* memory) noexcept {
    std::free(memory);
}

}  // namespace testrun::platform
