#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads a VST3 bundle as a DAW does. Message thread only. */
namespace HostSupport
{
/** The bundle the build made. */
juce::File builtBundle();

/** Scans the bundle and instantiates its first plug-in; null with errorMessage set on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& errorMessage);
} // namespace HostSupport
