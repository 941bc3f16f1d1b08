/*
 * Turns raw parameter values into the readout's five strings, keeping no state between calls.
 */
#include "editor/EditorReadout.h"

#include "shared/ParameterText.h"

namespace EditorReadout
{
int focalIndex (float focal) noexcept
{
    return juce::jlimit (0, 3, roundHalfAwayFromZero ((double) focal));
}

std::array<juce::String, 5> makeTexts (const RawValues& v)
{
    // Pan 0.25 gives +50, 0.5 gives 0 without a sign, and 0.75 gives -50.
    const auto panNumber = roundHalfAwayFromZero ((0.5 - (double) v.pan) * 200.0);

    return { (panNumber > 0 ? "+" : "") + juce::String (panNumber),
             juce::String ((double) v.depth, 2),
             v.divergenceManual < 0.5f ? juce::String ("AUTO") : juce::String ((double) v.divergence, 2),
             DelayTimeText {}(v.delayTime),
             juce::String (widthPercentages[(size_t) focalIndex (v.focal)]) + "%" };
}
} // namespace EditorReadout
