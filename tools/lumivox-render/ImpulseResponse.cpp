/*
 * Gathers rendered blocks into one growing buffer and then measures it. The buffer's size is
 * capacity; used counts the samples that hold audio, and the measurements stop there.
 */
#include "ImpulseResponse.h"

ImpulseResponse::ImpulseResponse (int channels) : buffer (channels, 0)
{
}

void ImpulseResponse::append (const juce::AudioBuffer<float>& block, int numSamples)
{
    // Doubling keeps repeated copying rare: blocks of 512 grow the capacity to 512, 1024, then
    // 2048.
    if (used + numSamples > buffer.getNumSamples())
        buffer.setSize (buffer.getNumChannels(), juce::jmax (used + numSamples, 2 * buffer.getNumSamples()), true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, used, block, c, 0, numSamples);
    used += numSamples;
}

int ImpulseResponse::audibleLength (int firstChannel, int channelCount) const
{
    int length = 1;
    for (int c = firstChannel; c < firstChannel + channelCount; ++c)
    {
        const auto* x = buffer.getReadPointer (c);
        // Scanning backwards stops at the longest length found so far, so the result covers the
        // channel that stays audible longest.
        for (int i = used; i > length; --i)
            if (std::abs (x[i - 1]) > silence)
            {
                length = i;
                break;
            }
    }
    return length;
}

float ImpulseResponse::peakDb (int firstChannel) const
{
    const auto peak = juce::jmax (buffer.getMagnitude (firstChannel, 0, used), buffer.getMagnitude (firstChannel + 1, 0, used));
    return juce::Decibels::gainToDecibels (peak, -200.0f);
}

float ImpulseResponse::levelDifferenceDb (int firstChannel) const
{
    double energy[2] {};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < used; ++i)
            energy[c] += (double) buffer.getSample (firstChannel + c, i) * buffer.getSample (firstChannel + c, i);
    // The tiny offsets keep the ratio finite; two silent channels give 0 dB.
    return (float) (10.0 * std::log10 ((energy[0] + 1.0e-30) / (energy[1] + 1.0e-30)));
}
