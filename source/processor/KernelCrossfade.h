#pragma once

#include <juce_core/juce_core.h>

/** One engine pair's move from its active slot to its pending slot, counted in samples.

    idle -> warmingUp (the pending slot runs unheard while the engine primes it)
         -> fading (position runs from 0 towards length) -> idle (the pending slot took over).
    A transition with no warm-up starts fading at once.

    Audio thread only; preparation resets it while no block runs. While fading, position is
    below length; when idle nothing reads the pending slot.
*/
class KernelCrossfade
{
public:
    enum class Phase
    {
        idle,
        warmingUp,
        fading
    };

    Phase getPhase() const noexcept { return phase; }
    bool isIdle() const noexcept { return phase == Phase::idle; }
    bool isWarmingUp() const noexcept { return phase == Phase::warmingUp; }
    bool isFading() const noexcept { return phase == Phase::fading; }

    /** Starts with warmUpSamples unheard (none: the fade starts with this block), then a fade of
        fadeSamples (at least one). */
    void start (int warmUpSamples, int fadeSamples) noexcept
    {
        jassert (isIdle());
        warmUpRemaining = warmUpSamples;
        position = 0;
        length = juce::jmax (1, fadeSamples);
        phase = warmUpSamples > 0 ? Phase::warmingUp : Phase::fading;
    }

    int getWarmUpRemaining() const noexcept { return warmUpRemaining; }

    /** Counts a block off the warm-up: the fade starts with the block in which it runs out. */
    void countWarmUp (int numSamples) noexcept
    {
        if (phase != Phase::warmingUp)
            return;
        warmUpRemaining -= numSamples;
        if (warmUpRemaining <= 0)
            phase = Phase::fading;
    }

    /** Sample i of this block as a position in the fade. */
    int positionAt (int i) const noexcept { return position + i; }
    int getLength() const noexcept { return length; }

    /** How far sample i of this block is through the fade, 0..1. */
    float progressAt (int i) const noexcept
    {
        return juce::jlimit (0.0f, 1.0f, (float) positionAt (i) / (float) length);
    }

    /** Moves the fade on by a block; true when it has ended and the pending slot takes over. */
    bool advanceFade (int numSamples) noexcept
    {
        jassert (isFading() && position < length);
        position += numSamples;
        if (position < length)
            return false;
        phase = Phase::idle;
        return true;
    }

    void reset() noexcept { *this = {}; }

private:
    Phase phase = Phase::idle;
    int warmUpRemaining = 0;
    int position = 0;
    int length = 1;
};
