/*
 * Returns silent stereo buffers whose lengths come from wideLength or the family's own length.
 */
#include "VeyraFocalModel.h"

// Placeholder: the synthesis is written separately.
VeyraInterval findVeyraInterval (const float*, int, float) noexcept { return {}; }

juce::AudioBuffer<float> VeyraFocalModel::makeImpulse (Focal, float, float) const
{
    // A wideLength of 0 still gives one sample, so callers never get an empty buffer.
    juce::AudioBuffer<float> out (2, wideLength > 0 ? wideLength : 1);
    out.clear();
    return out;
}

juce::AudioBuffer<float> VeyraFocalModel::makeMeasuredImpulse (const Family& family, float) const
{
    juce::AudioBuffer<float> out (2, family.length > 0 ? family.length : 1);
    // A new AudioBuffer's samples are uninitialised until cleared.
    out.clear();
    return out;
}

juce::AudioBuffer<float> VeyraFocalModel::makeWideImpulse (float, float) const
{
    juce::AudioBuffer<float> out (2, wideLength > 0 ? wideLength : 1);
    out.clear();
    return out;
}
