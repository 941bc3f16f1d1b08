/*
 * Works out from the bytes on disk how many whole frames of audio a file contains.
 * framesPresentInFile lets dataStart walk the chunks to the first audio byte, then divides what
 * lies between there and the end of the file by the frame size. The length that the audio chunk
 * itself declares plays no part.
 */
#include "AudioDataLength.h"

#include <cstring>

namespace
{
bool readId (juce::InputStream& in, char (&id)[4])
{
    return in.read (id, 4) == 4;
}

bool is (const char (&id)[4], const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}

/** The file offset where the audio data starts, or -1. */
juce::int64 dataStart (juce::InputStream& in)
{
    char form[4], kind[4];
    if (! readId (in, form) || ! in.setPosition (8) || ! readId (in, kind))
        return -1;

    const bool riff = (is (form, "RIFF") || is (form, "RF64") || is (form, "BW64")) && is (kind, "WAVE");
    const bool aiff = is (form, "FORM") && (is (kind, "AIFF") || is (kind, "AIFC"));
    if (! riff && ! aiff)
        return -1;

    for (juce::int64 position = 12; position + 8 <= in.getTotalLength();)
    {
        char id[4];
        if (! in.setPosition (position) || ! readId (in, id))
            return -1;
        // RIFF sizes are little-endian, AIFF sizes big-endian. Going through uint32 keeps sizes of
        // 2 GB and more positive.
        const auto size = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());

        if (riff && is (id, "data"))
            return position + 8;
        // Skips the 8-byte chunk header, two 4-byte fields and the offset read from the first of
        // them.
        if (aiff && is (id, "SSND"))
            return position + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian();

        // Chunks are padded to even length: a size of 5 advances by 8 + 5 + 1 = 14.
        position += 8 + size + (size & 1);
    }
    return -1;
}
} // namespace

juce::int64 framesPresentInFile (const juce::File& file, int numChannels, int bitsPerSample)
{
    if (numChannels < 1 || bitsPerSample < 8 || bitsPerSample % 8 != 0)
        return -1;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return -1;

    const auto start = dataStart (in);
    if (start < 0)
        return -1;

    const auto bytesPerFrame = (juce::int64) numChannels * (bitsPerSample / 8);
    // An offset past the end counts as no audio. In 24-bit stereo, 100 bytes make 16 frames of 6
    // bytes, the rest dropped.
    return juce::jmax ((juce::int64) 0, in.getTotalLength() - start) / bytesPerFrame;
}
