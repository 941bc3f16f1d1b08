#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The hosted plug-in's saved state as the renderer reads it: JUCE's VST3 host keeps the
    plug-in's own block (the IComponent state) base64-encoded inside an XML element of its own.
    Message thread only: states are taken from and given to the plug-in there. */
namespace PluginState
{
/** A state file's bytes as the hosted plug-in takes them, when the plug-in would take every
    value in it: a host state as the renderer saves it, or the plug-in's own block (as a DAW
    project holds it), wrapped. `reference` is a state the plug-in saved itself, for the names
    it uses. Throws ToolError (input) naming the check that failed. */
juce::MemoryBlock checked (const juce::MemoryBlock& fileData, const juce::MemoryBlock& reference, const juce::File& file);

/** Why a prepared plug-in renders its input dry, as its state reports it. */
struct ModelFault
{
    juce::String message; // empty when its models loaded
    juce::String file;    // the model file that failed, when known
};

ModelFault modelFault (juce::AudioPluginInstance& plugin);
} // namespace PluginState
