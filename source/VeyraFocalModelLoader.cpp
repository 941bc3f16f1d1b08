/*
 * Loads by opening the file and returning whatever loadFromStream reports.
 */
#include "VeyraFocalModel.h"

// Placeholder: the loader is written separately.
juce::String VeyraFocalModel::loadFromFile (const juce::File& file)
{
    // A failed open must not leave an earlier ready state standing.
    ready = false;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return "Cannot open model: " + file.getFullPathName();
    return loadFromStream (*stream);
}

juce::String VeyraFocalModel::loadFromStream (juce::InputStream&)
{
    ready = false;
    return "Model loader missing";
}
