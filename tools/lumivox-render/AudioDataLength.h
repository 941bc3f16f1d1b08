#pragma once

#include <juce_core/juce_core.h>

/** How many whole sample frames a WAV (RIFF, RF64) or AIFF file really holds after its
    header, found by walking its chunks to the audio data and measuring what follows. A header
    may claim more than is there: a file cut short while it was written or copied.
    -1 when it cannot tell (another format, or a layout it does not know). */
juce::int64 framesPresentInFile (const juce::File& file, int numChannels, int bitsPerSample);
