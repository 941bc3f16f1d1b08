/*
 * Keeps the newest size samples of input in a ring of atomics, indexed by absolute position. A
 * reader calls snapshot(), read(), then unchangedSince(), and drops its samples if that is false.
 */
#include "dsp/InputMirror.h"

// The writer is the audio thread, readers any thread; the contract is on the class.

void InputMirror::prepare (int64_t minimumSize)
{
    size = 1;
    // A power of two lets position & (size - 1) find the ring place: 5000 gives 8192.
    while (size < minimumSize)
        size <<= 1;
    samples.reset (new std::atomic<float>[(size_t) size]);
    for (int64_t i = 0; i < size; ++i)
        samples[(size_t) i].store (0.0f, std::memory_order_relaxed);
    writing.store (0, std::memory_order_relaxed);
    upTo.store (0, std::memory_order_relaxed);
    historyGeneration.fetch_add (1, std::memory_order_release);
}

void InputMirror::restart() noexcept
{
    upTo.store (0, std::memory_order_relaxed);
    writing.store (0, std::memory_order_relaxed);
    // Raised last with release order, so a snapshot that sees the new generation cannot see the
    // old upTo.
    historyGeneration.fetch_add (1, std::memory_order_release);
}

void InputMirror::write (int64_t position, const float* input, int count) noexcept
{
    const auto mask = size - 1;
    writing.store (position + count, std::memory_order_relaxed);
    // Keeps writing ahead of the samples: a reader that picked up a new sample then sees writing
    // raised after its own acquire fence.
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < count; ++i)
        samples[(size_t) ((position + i) & mask)].store (input[i], std::memory_order_relaxed);
    upTo.store (position + count, std::memory_order_release);
}

void InputMirror::read (int64_t from, int count, float* destination) const noexcept
{
    const auto mask = size - 1;
    for (int i = 0; i < count; ++i)
        destination[i] = from + i < 0 ? 0.0f : samples[(size_t) ((from + i) & mask)].load (std::memory_order_relaxed);
}

InputMirror::Snapshot InputMirror::snapshot() const noexcept
{
    Snapshot s;
    s.generation = historyGeneration.load (std::memory_order_acquire);
    s.upTo = upTo.load (std::memory_order_acquire);
    return s;
}

bool InputMirror::unchangedSince (const Snapshot& snapshot, int64_t oldestRead) const noexcept
{
    std::atomic_thread_fence (std::memory_order_acquire);
    const auto writtenUpTo = writing.load (std::memory_order_relaxed);
    // With size 8192 and writing at 10000, 1808 is the oldest position intact; 1807 shares its
    // place with 9999.
    return historyGeneration.load (std::memory_order_relaxed) == snapshot.generation && oldestRead >= writtenUpTo - size;
}
