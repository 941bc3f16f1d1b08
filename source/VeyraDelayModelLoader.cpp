/*
 * Opens the model file and hands its stream to loadFromStream; both clear ready first, and a
 * failure comes back as the returned message.
 */
#include "VeyraDelayModel.h"

// Placeholder: the loader is written separately.
juce::String VeyraDelayModel::loadFromFile (const juce::File& file)
{
    ready = false;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return "Cannot open model: " + file.getFullPathName();
    return loadFromStream (*stream);
}

juce::String VeyraDelayModel::loadFromStream (juce::InputStream&)
{
    ready = false;
    return "Model loader missing";
}
