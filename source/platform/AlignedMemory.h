#pragma once

#include <cstddef>

/** Memory aligned to a power of two, from the platform's allocator: one implementation per
    platform (AlignedMemory_posix.cpp, AlignedMemory_windows.cpp). Not for the audio thread. */
namespace AlignedMemory
{
/** Null when the memory is not there. */
void* allocate (size_t alignment, size_t bytes) noexcept;
void release (void* p) noexcept;
} // namespace AlignedMemory
