#include "HostSupport.h"

namespace HostSupport
{
juce::File builtBundle()
{
    return juce::File (LUMIVOX_BUILT_BUNDLE);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& errorMessage)
{
    if (! bundle.exists())
    {
        errorMessage = "No plug-in bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        errorMessage = "No VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, errorMessage);
    if (instance == nullptr && errorMessage.isEmpty())
        errorMessage = "The plug-in in " + bundle.getFullPathName() + " could not be instantiated";
    return instance;
}
} // namespace HostSupport
