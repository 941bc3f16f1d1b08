/*
 * Finds the VST3 bundle to host and turns it into a plug-in instance. A caller passes a path, from
 * defaultBundle or elsewhere, to loadPlugin, which lets pluginBinaryIn pick the file to open,
 * scans it and instantiates the first description found. Nothing is kept between calls.
 */
#include "HostSupport.h"

namespace HostSupport
{
juce::File builtBundle()
{
    return juce::File (LUMIVOX_BUILT_BUNDLE);
}

juce::File defaultBundle()
{
    // The build's bundle serves the build's own programs; an installed copy of a tool, or one
    // run by Wine, looks where hosts look.
    const juce::String built (LUMIVOX_BUILT_BUNDLE), buildFolder (LUMIVOX_BUILD_FOLDER);
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Both build paths must be absolute before they become juce::File objects, which expect full
    // paths. Any test that fails here leads on to the search of the installed folders.
    if (juce::File::isAbsolutePath (built) && juce::File::isAbsolutePath (buildFolder)
        && program.isAChildOf (juce::File (buildFolder)) && juce::File (built).isDirectory())
        return juce::File (built);

    juce::VST3PluginFormat format;
    const auto folders = format.getDefaultLocationsToSearch();
    for (int i = 0; i < folders.getNumPaths(); ++i)
        if (const auto installed = folders[i].getChildFile ("Lumivox.vst3"); installed.isDirectory())
            return installed;

    // No folder holds the bundle as a directory, so the first folder's path is returned anyway,
    // which gives loadPlugin's error a place to name.
    return folders.getNumPaths() > 0 ? folders[0].getChildFile ("Lumivox.vst3") : juce::File();
}

juce::File pluginBinaryIn (const juce::File& bundle)
{
    // JUCE's Windows host opens the DLL inside a bundle, not the bundle folder.
    const auto windowsBinary = bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
    return bundle.isDirectory() && windowsBinary.existsAsFile() ? windowsBinary : bundle;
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
    format.findAllTypesForFile (found, pluginBinaryIn (bundle).getFullPathName());

    if (found.isEmpty())
    {
        errorMessage = "No VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, errorMessage);
    // JUCE's own message is kept; only a silent failure gets this general text, so null comes with
    // a reason.
    if (instance == nullptr && errorMessage.isEmpty())
        errorMessage = "The plug-in in " + bundle.getFullPathName() + " could not be instantiated";
    return instance;
}
} // namespace HostSupport
