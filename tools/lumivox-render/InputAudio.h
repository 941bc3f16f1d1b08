#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The mono source to render, as read from a WAV, AIFF or FLAC file. */
struct InputAudio
{
    juce::AudioBuffer<float> samples; // one channel
    double sampleRate = 0.0;          // after any resampling
    int bitsPerSample = 24;           // of the file, for the output's bit depth
    bool floatingPoint = false;
};

/** Reads the file, mixes several channels to one and resamples to targetRate (0: keep the
    file's rate). Notes for the user (mixing, resampling) go to standard error. Throws
    ToolError (input). */
InputAudio readInput (juce::AudioFormatManager& formats, const juce::File& file, double targetRate);
