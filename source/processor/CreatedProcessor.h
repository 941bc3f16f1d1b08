#pragma once

namespace juce
{
class AudioProcessor;
}

/** Where createPluginFilter() leaves the processor it makes, while a wrapper that has to know it
    has armed the slot on the creating thread (the LV2 value reports: JUCE's LV2 client keeps its
    processor private). Nobody else arms it. */
namespace CreatedProcessor
{
inline thread_local juce::AudioProcessor** slot = nullptr;
}
