/*
 * Keeps the latest input in a ring indexed by absolute sample position; read checks its range
 * before and after copying, because push may overwrite it meanwhile.
 */
#include "processor/InputHistory.h"

#include <algorithm>

void InputHistory::prepare (int minimumCapacity, int maximumPush)
{
    pushGuard = std::max (maximumPush, 0);
    size_t capacity = 1;
    // A power of two lets mask replace the modulo: a request for 1000 gives 1024 and mask 1023.
    while (capacity < (size_t) std::max (minimumCapacity, 1))
        capacity <<= 1;

    ring.assign (capacity, 0.0f);
    mask = (int64_t) capacity - 1;
    writeCount.store (0, std::memory_order_release);
}

void InputHistory::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeCount.store (0, std::memory_order_release);
}

void InputHistory::push (const float* samples, int numSamples) noexcept
{
    if (ring.empty() || numSamples <= 0)
        return;

    auto position = writeCount.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
        ring[(size_t) ((position + i) & mask)] = samples[i];

    writeCount.store (position + numSamples, std::memory_order_release);
}

int64_t InputHistory::oldestHeld() const noexcept
{
    // The guard gives up samples a running push may be overwriting: with 2000 written, 1024 held
    // and a guard of 64, the oldest is 1040.
    return std::max<int64_t> (0, written() - (int64_t) ring.size() + pushGuard);
}

bool InputHistory::read (int64_t from, float* destination, int numSamples) const noexcept
{
    if (ring.empty() || numSamples < 0 || from < oldestHeld() || from + numSamples > written())
        return false;

    for (int i = 0; i < numSamples; ++i)
        destination[i] = ring[(size_t) ((from + i) & mask)];

    // The writer may have lapped the range while it was copied.
    return from >= oldestHeld();
}
