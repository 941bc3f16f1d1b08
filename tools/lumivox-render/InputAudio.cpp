/*
 * Opens and checks an audio file, then serves it as mono samples in order. The constructor settles
 * the length, the rate and whether a resampler is needed. read then goes either straight to
 * readFromFile or through the resampler, whose callback pulls from readFromFile. Both paths
 * advance the same file position and there is no rewind, so one object serves one pass.
 */
#include "InputAudio.h"

#include "AudioDataLength.h"
#include "ToolError.h"

#include <iostream>

namespace
{
constexpr int scratchFrames = 4096;

juce::String describeSeconds (double seconds)
{
    return juce::String (seconds, seconds < 10.0 ? 2 : 0) + " s";
}
} // namespace

InputAudio::InputAudio (juce::AudioFormatManager& formats, const juce::File& f, double targetRate) : file (f)
{
    const auto path = file.getFullPathName();

    if (! file.exists())
        fail (ExitCode::input, "input not found: " + path);
    if (file.isDirectory())
        fail (ExitCode::input, "input is a folder, not an audio file: " + path);

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        fail (ExitCode::input, "cannot open " + path + ": " + stream->getStatus().getErrorMessage());

    // Every format is tried on the content: a name's extension may not say what is inside.
    reader.reset (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        fail (ExitCode::input, "cannot read " + path + ": not a WAV, AIFF or FLAC file");

    const auto channels = (int) reader->numChannels;
    if (channels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        fail (ExitCode::input, "cannot read " + path + ": no audio in it");
    if (reader->sampleRate < lowestRate || reader->sampleRate > highestRate)
        fail (ExitCode::input, "cannot render " + path + ": its sample rate, " + juce::String (reader->sampleRate, 0)
                                   + " Hz, is outside " + juce::String (lowestRate) + " to " + juce::String (highestRate) + " Hz");

    fileFrames = reader->lengthInSamples;
    const auto present = framesPresentInFile (file, channels, (int) reader->bitsPerSample);
    // A negative result leaves the header's length in force. The shortened length must be stored
    // before length is set and the resampler is built, since both take fileFrames.
    if (present >= 0 && present < fileFrames)
    {
        std::cerr << "lumivox-render: warning: " << file.getFileName() << " ends before its header says: "
                  << (fileFrames - present) << " of " << fileFrames << " samples ("
                  << describeSeconds ((double) (fileFrames - present) / reader->sampleRate)
                  << ") are missing; rendering the " << describeSeconds ((double) present / reader->sampleRate)
                  << " that are there" << std::endl;
        fileFrames = present;
        if (fileFrames == 0)
            fail (ExitCode::input, "cannot read " + path + ": no audio in it");
    }

    sampleRate = reader->sampleRate;
    bitsPerSample = (int) reader->bitsPerSample;
    floatingPoint = reader->usesFloatingPointData;
    length = fileFrames;
    scratch.setSize (channels, scratchFrames);

    if (channels > 1)
        std::cerr << "lumivox-render: note: " << file.getFileName() << " has " << channels
                  << " channels; rendering their mix to mono" << std::endl;

    // A target of 0 keeps the file's rate, and a difference of up to 0.01 Hz counts as the same
    // rate.
    if (targetRate > 0.0 && std::abs (targetRate - sampleRate) > 0.01)
    {
        std::cerr << "lumivox-render: note: resampling " << file.getFileName() << " from "
                  << sampleRate << " Hz to " << targetRate << " Hz" << std::endl;
        // The callback holds this object's address, so the object must not be moved once a
        // resampler exists.
        resampler = std::make_unique<Resampler> (sampleRate, targetRate, fileFrames,
                                                 [this] (float* d, int n) { readFromFile (d, n); });
        // From here sampleRate and length describe the converted output, while fileFrames and
        // filePosition keep counting in the file's own samples.
        sampleRate = targetRate;
        length = resampler->outputLength();
    }
}

void InputAudio::read (float* destination, int numSamples)
{
    if (resampler != nullptr)
        resampler->read (destination, numSamples);
    else
        readFromFile (destination, numSamples);
}

void InputAudio::readFromFile (float* destination, int numSamples)
{
    const int channels = scratch.getNumChannels();
    // Averaging the channels keeps the mix within their range: 0.5 and 1.0 give 0.75.
    const float gain = 1.0f / (float) channels;

    while (numSamples > 0)
    {
        const int count = juce::jmin (numSamples, scratchFrames);
        // The clamp is done in 64 bits before narrowing to int. With 5000 frames in the file and
        // the position at 4096, a request for 4096 finds 904; past the end it finds 0.
        const int available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, fileFrames - filePosition);

        if (available > 0 && ! reader->read (&scratch, 0, available, filePosition, true, true))
            fail (ExitCode::input, "cannot read " + file.getFullPathName() + ": the file is damaged");

        // Clearing the whole piece first leaves zeros wherever the file has no more samples.
        juce::FloatVectorOperations::clear (destination, count);
        for (int c = 0; c < channels && available > 0; ++c)
        {
            if (c == 0)
                juce::FloatVectorOperations::copyWithMultiply (destination, scratch.getReadPointer (c), gain, available);
            else
                juce::FloatVectorOperations::addWithMultiply (destination, scratch.getReadPointer (c), gain, available);
        }

        // The position advances by the amount asked for, even past the end. The difference above
        // then turns negative and the clamp makes it 0, so later reads give silence.
        filePosition += count;
        destination += count;
        numSamples -= count;
    }
}
