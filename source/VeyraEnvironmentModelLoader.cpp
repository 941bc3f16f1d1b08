/*
 * Turns a file into a stream for loadFromStream and passes its message on.
 */
#include "VeyraEnvironmentModel.h"

// Placeholder: the loader is written separately.
juce::String VeyraEnvironmentModel::loadFromFile (const juce::File& file)
{
    // Cleared before opening, so a failed open also leaves the model not ready.
    ready = false;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return "Cannot open model: " + file.getFullPathName();
    return loadFromStream (*stream);
}

juce::String VeyraEnvironmentModel::loadFromStream (juce::InputStream&)
{
    ready = false;
    return "Model loader missing";
}
