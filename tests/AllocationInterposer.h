#pragma once

// Replaces malloc and its relatives for the whole program (so operator new, JUCE's buffers and
// FFT, FFTW and the C++ library are all seen) and counts every call made on a thread that has
// switched counting on. Include it in one source file of a test program only.

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace AllocationInterposer
{
inline thread_local bool countOnThisThread = false;
inline std::atomic<long> counted { 0 };

inline void countOne() noexcept
{
    if (countOnThisThread)
        counted.fetch_add (1, std::memory_order_relaxed);
}

/** Counts from zero on the calling thread for its lifetime. */
struct CountingScope
{
    CountingScope()
    {
        counted = 0;
        countOnThisThread = true;
    }
    ~CountingScope() { countOnThisThread = false; }
};
} // namespace AllocationInterposer

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    AllocationInterposer::countOne();
    return __libc_malloc (size);
}
void* calloc (std::size_t n, std::size_t size)
{
    AllocationInterposer::countOne();
    return __libc_calloc (n, size);
}
void* realloc (void* p, std::size_t size)
{
    AllocationInterposer::countOne();
    return __libc_realloc (p, size);
}
void* memalign (std::size_t alignment, std::size_t size)
{
    AllocationInterposer::countOne();
    return __libc_memalign (alignment, size);
}
void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    AllocationInterposer::countOne();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    AllocationInterposer::countOne();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p)
{
    if (p != nullptr)
        AllocationInterposer::countOne();
    __libc_free (p);
}
}
