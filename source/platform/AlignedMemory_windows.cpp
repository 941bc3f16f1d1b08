#include "platform/AlignedMemory.h"

#include <malloc.h>

// Windows' C runtime has no aligned_alloc; its aligned blocks go back through _aligned_free.
namespace AlignedMemory
{
void* allocate (size_t alignment, size_t bytes) noexcept
{
    return _aligned_malloc (bytes, alignment);
}

void release (void* p) noexcept
{
    _aligned_free (p);
}
} // namespace AlignedMemory
