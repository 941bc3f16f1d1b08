#include "InputAudio.h"

#include "Resampler.h"
#include "ToolError.h"

#include <iostream>

InputAudio readInput (juce::AudioFormatManager& formats, const juce::File& file, double targetRate)
{
    const auto path = file.getFullPathName();

    if (! file.exists())
        fail (ExitCode::input, "input not found: " + path);
    if (file.isDirectory())
        fail (ExitCode::input, "input is a folder, not an audio file: " + path);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail (ExitCode::input, "cannot read " + path + ": not a readable WAV, AIFF or FLAC file");

    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    if (channels < 1 || reader->sampleRate <= 0.0)
        fail (ExitCode::input, "cannot read " + path + ": no audio in it");
    if (length > std::numeric_limits<int>::max() / 2)
        fail (ExitCode::input, "cannot read " + path + ": too long for one render");

    juce::AudioBuffer<float> all (channels, (int) length);
    if (! reader->read (&all, 0, (int) length, 0, true, true))
        fail (ExitCode::input, "cannot read " + path + ": the file is damaged");

    InputAudio result;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.samples.setSize (1, (int) length);
    result.samples.clear();

    for (int c = 0; c < channels; ++c)
        result.samples.addFrom (0, 0, all, c, 0, (int) length, 1.0f / (float) channels);

    if (channels > 1)
        std::cerr << "lumivox-render: note: " << file.getFileName() << " has " << channels
                  << " channels; rendering their mix to mono" << std::endl;

    if (targetRate > 0.0 && std::abs (targetRate - result.sampleRate) > 0.01)
    {
        std::cerr << "lumivox-render: note: resampling " << file.getFileName() << " from "
                  << result.sampleRate << " Hz to " << targetRate << " Hz" << std::endl;
        result.samples = resample (result.samples, result.sampleRate, targetRate);
        result.sampleRate = targetRate;
    }

    return result;
}
