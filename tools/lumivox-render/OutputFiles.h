#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

/** The files a render writes, each into a temporary file beside its target; the targets only
    appear, all together, when commit() succeeds. Whatever is not committed is deleted.
    One thread at a time. */
class OutputFiles
{
public:
    OutputFiles() = default;
    ~OutputFiles();

    /** An audio file whose type follows its extension; throws ToolError (usage for a type it
        cannot write, output for a place it cannot write to). Returns its index for write(). */
    int addAudio (juce::AudioFormatManager& formats, const juce::File& target, double sampleRate,
                  int channels, int bitsPerSample);

    /** Appends numSamples of the given channels to audio file `index`; throws ToolError (output). */
    void write (int index, const float* const* channels, int numSamples);

    /** Reserves a PNG file, written later by writeImage(); throws ToolError (output). */
    int addImage (const juce::File& target);

    /** Reserves a file of bytes (a saved state), written later by writeData(); throws ToolError (output). */
    int addData (const juce::File& target);

    /** Encodes the image into file `index`; throws ToolError (output). */
    void writeImage (int index, const juce::Image& image);

    /** Writes the bytes into file `index`; throws ToolError (output). */
    void writeData (int index, const juce::MemoryBlock& data);

    /** Closes every file and moves them into place; on failure none is left. Throws ToolError (output). */
    void commit();

    /** Bit depth, sample rate and length of audio file `index`, for the summary. */
    juce::String describe (int index) const;

private:
    struct Pending
    {
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary;
        std::unique_ptr<juce::AudioFormatWriter> writer; // audio only
        juce::int64 samplesWritten = 0;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
    };

    std::unique_ptr<juce::TemporaryFile> makeTemporary (const juce::File& target);
    int reserve (const juce::File& target);

    std::vector<Pending> pending;
    std::vector<juce::File> placed;
    bool committed = false;
};
