#pragma once
// Memory with an alignment beyond what malloc promises. Windows keeps such blocks apart from
// malloc's and wants them back through their own release.

#include <cstddef>

namespace testrun::platform {

// Nothing when memory is out. `size` need not be a multiple of `alignment`.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;
void release_aligned(void* memory) noexcept;

}  // namespace testrun::platform
