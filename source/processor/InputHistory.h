#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

/** The recent input of the convolution engines, kept so that an engine that has just been
    given a new kernel can be fed the past it missed and be heard with its full history:
    a cold engine would let every tap of a long kernel enter while it fades in, which clicks.

    One writer, the audio thread (push: no allocation, no lock). Readers on the builder
    thread copy a range out and are told when the writer overwrote it meanwhile.
    prepare and clear run only while no writer or reader is active. */
class InputHistory
{
public:
    /** maximumPush: the most samples one push may bring, i.e. how far a push in progress
        may already have overwritten beyond what written() reports. */
    void prepare (int minimumCapacity, int maximumPush);
    void clear() noexcept;

    void push (const float* samples, int numSamples) noexcept;

    /** Samples pushed since the last prepare or clear. */
    int64_t written() const noexcept { return writeCount.load (std::memory_order_acquire); }

    /** The oldest position still held. */
    int64_t oldestHeld() const noexcept;

    /** Copies samples [from, from + numSamples) into destination; false when any of them is
        not held (overwritten, or not written yet). */
    bool read (int64_t from, float* destination, int numSamples) const noexcept;

private:
    std::vector<float> ring;
    int64_t mask = 0;
    int64_t pushGuard = 0;
    std::atomic<int64_t> writeCount { 0 };
};
