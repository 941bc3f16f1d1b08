#pragma once

#include "Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The mono source to render, read block by block from a WAV, AIFF or FLAC file (known by its
    content, whatever its name): several channels are mixed to one and the rate converted on
    the way, so that memory does not grow with the file's length. One thread at a time. */
class InputAudio
{
public:
    /** The rates the renderer takes, for the input and for --rate alike. */
    static constexpr int lowestRate = 8000, highestRate = 384000;

    /** Opens and checks the file, to be converted to targetRate (0: keep the file's rate).
        Notes for the user (mixing, resampling, data shorter than its header says) go to
        standard error, one line each. Throws ToolError (input). */
    InputAudio (juce::AudioFormatManager& formats, const juce::File& file, double targetRate);

    double getSampleRate() const noexcept { return sampleRate; } // after any conversion
    int getBitsPerSample() const noexcept { return bitsPerSample; }
    bool isFloatingPoint() const noexcept { return floatingPoint; }
    /** In samples at getSampleRate(): only the audio the file really holds. */
    juce::int64 getLength() const noexcept { return length; }

    /** Writes the next numSamples samples; zeros past the end. Throws ToolError (input). */
    void read (float* destination, int numSamples);

private:
    void readFromFile (float* destination, int numSamples);

    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<Resampler> resampler;
    juce::AudioBuffer<float> scratch;
    juce::int64 fileFrames = 0, filePosition = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 24;
    bool floatingPoint = false;
    juce::int64 length = 0;
};
