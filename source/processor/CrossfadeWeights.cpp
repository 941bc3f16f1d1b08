/*
 * Measures how alike two kernels are and derives from it one gain for both crossfade weights, so
 * that correlated kernels keep their level during the fade.
 */
#include "processor/CrossfadeWeights.h"

#include <algorithm>
#include <cmath>

KernelSimilarity KernelSimilarity::measure (const float* const* oldKernel, int oldLength,
                                            const float* const* newKernel, int newLength, int numChannels) noexcept
{
    double oldSum = 0.0, newSum = 0.0, cross = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < oldLength; ++i)
            oldSum += (double) oldKernel[c][i] * oldKernel[c][i];
        for (int i = 0; i < newLength; ++i)
            newSum += (double) newKernel[c][i] * newKernel[c][i];
        for (int i = 0, shared = std::min (oldLength, newLength); i < shared; ++i)
            cross += (double) oldKernel[c][i] * newKernel[c][i];
    }
    return { (float) oldSum, (float) newSum, (float) cross };
}

float levelKeepingFactor (float oldWeight, float newWeight, const KernelSimilarity& s) noexcept
{
    const float unrelated = oldWeight * oldWeight * s.oldEnergy + newWeight * newWeight * s.newEnergy;
    const float actual = unrelated + 2.0f * oldWeight * newWeight * s.crossEnergy;
    if (unrelated <= 0.0f)
        return 1.0f;
    // Returning at the limit, sqrt (4) = 2, also keeps a zero or negative actual away from the
    // division and root. Identical unit-energy kernels at weights 0.7071 give sqrt (1 / 2),
    // bringing each weight to 0.5.
    if (actual <= unrelated * 0.25f)
        return 2.0f;
    return std::clamp (std::sqrt (unrelated / actual), 0.5f, 2.0f);
}
