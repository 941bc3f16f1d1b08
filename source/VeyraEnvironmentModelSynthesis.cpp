#include "VeyraEnvironmentModel.h"

// Placeholder: the synthesis is written separately.
juce::AudioBuffer<float> VeyraEnvironmentModel::makeImpulse (Output, int, float) const
{
    juce::AudioBuffer<float> out (2, impulseLength > 0 ? impulseLength : 1);
    out.clear();
    return out;
}
