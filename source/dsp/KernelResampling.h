#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A kernel recorded at kernelRate made ready to convolve audio at processRate: resampled
    with JUCE's ResamplingAudioSource to round (length x processRate / kernelRate) samples
    (at least 1) and scaled by kernelRate / processRate, so that its level matches. This is
    what juce::dsp::Convolution does to an impulse loaded without normalisation, so the
    partitioned engine sounds the same at every host rate. A copy when the rates are equal.
    Any thread; allocates. */
juce::AudioBuffer<float> kernelAtRate (const juce::AudioBuffer<float>& kernel, double kernelRate, double processRate);

/** The longest kernel at processRate that kernelAtRate makes of one of maximumLength samples
    recorded at kernelRate. */
int kernelLengthAtRate (int maximumLength, double kernelRate, double processRate) noexcept;
