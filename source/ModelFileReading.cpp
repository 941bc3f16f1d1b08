#include "ModelFileReading.h"

// Placeholder: the reading primitives are written separately.
namespace ModelFileReading
{
juce::File developmentModelFolder()
{
#ifdef LUMIVOX_DEVELOPMENT_MODEL_FOLDER
    return juce::File (LUMIVOX_DEVELOPMENT_MODEL_FOLDER);
#else
    return {};
#endif
}

juce::File findModelFile (const juce::String& fileName)
{
    return developmentModelFolder().getChildFile (fileName);
}
} // namespace ModelFileReading
