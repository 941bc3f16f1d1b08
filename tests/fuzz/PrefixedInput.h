#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <vector>

/** Lets a fuzzer reach the later sections of a large model file.

    The first byte of an input chooses a prefix: 0 none, k the first sectionStarts[k - 1]
    bytes of a valid file (larger values wrap). The loader then reads that prefix followed by
    the rest of the input as one stream, so the fuzzer spends its mutations on the section
    under test instead of on megabytes of valid payload in front of it.
*/
class PrefixedInput final : public juce::InputStream
{
public:
    PrefixedInput (const juce::MemoryBlock& validFile, const std::vector<size_t>& sectionStarts,
                   const uint8_t* data, size_t size)
    {
        size_t prefixSize = 0;
        if (size > 0)
        {
            const auto choice = data[0] % (sectionStarts.size() + 1);
            prefixSize = choice == 0 ? 0 : std::min (sectionStarts[choice - 1], validFile.getSize());
            ++data;
            --size;
        }

        prefix = static_cast<const char*> (validFile.getData());
        prefixLength = (juce::int64) prefixSize;
        tail = reinterpret_cast<const char*> (data);
        tailLength = (juce::int64) size;
    }

    juce::int64 getTotalLength() override { return prefixLength + tailLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;

        while (done < maxBytes && position < getTotalLength())
        {
            const bool inPrefix = position < prefixLength;
            const auto* source = inPrefix ? prefix + position : tail + (position - prefixLength);
            const auto available = inPrefix ? prefixLength - position : getTotalLength() - position;
            const auto count = (int) std::min ((juce::int64) (maxBytes - done), available);

            std::copy (source, source + count, out + done);
            done += count;
            position += count;
        }
        return done;
    }

private:
    const char* prefix = nullptr;
    const char* tail = nullptr;
    juce::int64 prefixLength = 0, tailLength = 0, position = 0;
};
