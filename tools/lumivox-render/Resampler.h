#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** Band-limited sample-rate conversion of one channel, streamed: a Kaiser-windowed sinc, cut
    off below the lower of the two Nyquist frequencies so that downsampling does not alias.
    It keeps only the input samples its kernel still reaches, so memory does not grow with the
    length. One thread at a time. */
class Resampler
{
public:
    /** Pulls the next numSamples input samples, in order. */
    using Source = std::function<void (float* destination, int numSamples)>;

    Resampler (double fromRate, double toRate, juce::int64 inputLength, Source source);

    /** The converted length: every output sample whose time lies within the input. */
    juce::int64 outputLength() const noexcept { return outputSamples; }

    /** Writes the next numSamples output samples. */
    void read (float* destination, int numSamples);

private:
    float kernelAt (double distance) const noexcept;
    void pullUpTo (juce::int64 lastNeeded);

    double ratio = 1.0, halfWidth = 0.0;
    juce::int64 inputSamples = 0, outputSamples = 0;
    Source source;
    std::vector<float> kernel;

    std::vector<float> window; // input samples from windowStart on
    juce::int64 windowStart = 0;
    juce::int64 nextOutput = 0;
};
