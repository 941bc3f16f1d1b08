#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Band-limited sample-rate conversion of a whole buffer: a Kaiser-windowed sinc, cut off
    below the lower of the two Nyquist frequencies so that downsampling does not alias. */
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate);
