#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads a VST3 bundle as a DAW does. Message thread only. */
namespace HostSupport
{
/** The bundle the build made. */
juce::File builtBundle();

/** For a program of this build, the bundle the build made while it is there; else the first
    Lumivox.vst3 in the platform's VST3 folders (~/.vst3, /usr/lib/vst3, ... or Common Files\VST3). */
juce::File defaultBundle();

/** What JUCE's host opens for a bundle: the bundle itself, or on Windows the DLL inside it. */
juce::File pluginBinaryIn (const juce::File& bundle);

/** Scans the bundle and instantiates its first plug-in; null with errorMessage set on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& errorMessage);
} // namespace HostSupport
