#include "platform/AlignedMemory.h"

#include <cstdlib>

namespace AlignedMemory
{
void* allocate (size_t alignment, size_t bytes) noexcept
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc (alignment, (bytes + alignment - 1) / alignment * alignment);
}

void release (void* p) noexcept
{
    std::free (p);
}
} // namespace AlignedMemory
