/*
 * Runs the kernel once through a resampler into a buffer sized by kernelLengthAtRate; both
 * functions treat equal or non-positive rates as no change.
 */
#include "dsp/KernelResampling.h"

#include <cmath>

juce::AudioBuffer<float> kernelAtRate (const juce::AudioBuffer<float>& kernel, double kernelRate, double processRate)
{
    if (kernelRate <= 0.0 || processRate <= 0.0 || kernelRate == processRate || kernel.getNumSamples() == 0)
        return kernel;

    const auto readRatio = kernelRate / processRate;
    // MemoryAudioSource takes a non-const buffer and, with copying off, reads it in place, so this
    // copy must outlive the resampler.
    juce::AudioBuffer<float> source (kernel);
    juce::MemoryAudioSource memory (source, false);
    juce::ResamplingAudioSource resampler (&memory, false, kernel.getNumChannels());

    const int length = kernelLengthAtRate (kernel.getNumSamples(), kernelRate, processRate);
    resampler.setResamplingRatio (readRatio);
    resampler.prepareToPlay (length, kernelRate);

    juce::AudioBuffer<float> result (kernel.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    result.applyGain ((float) readRatio);
    return result;
}

int kernelLengthAtRate (int maximumLength, double kernelRate, double processRate) noexcept
{
    if (kernelRate <= 0.0 || processRate <= 0.0 || kernelRate == processRate)
        return maximumLength;
    // 480 samples from 48 kHz to 44.1 kHz give 441.
    return juce::jmax (1, juce::roundToInt (maximumLength * processRate / kernelRate));
}
