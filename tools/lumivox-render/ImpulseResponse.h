#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The response to a unit impulse, collected block by block from a render, and where its
    trailing silence begins. */
class ImpulseResponse
{
public:
    /** -120 dBFS: below the last bit of a 24-bit file. */
    static constexpr float silence = 1.0e-6f;

    explicit ImpulseResponse (int channels);

    /** Appends numSamples of every channel of block. */
    void append (const juce::AudioBuffer<float>& block, int numSamples);

    /** One past the last sample of the channels [first, first + count) above silence; at least 1. */
    int audibleLength (int firstChannel, int channelCount) const;

    const juce::AudioBuffer<float>& samples() const noexcept { return buffer; }
    int length() const noexcept { return used; }

    /** Peak in dBFS and 10 log10 of the energy ratio of channel `first` over channel `first + 1`. */
    float peakDb (int firstChannel) const;
    float levelDifferenceDb (int firstChannel) const;

private:
    juce::AudioBuffer<float> buffer;
    int used = 0;
};
