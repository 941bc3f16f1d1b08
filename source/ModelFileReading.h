#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Primitives shared by the three model file loaders.

    All of them read from a caller-owned stream on whichever thread runs the loader
    (prepareToPlay in practice) and never throw for bad content: a short read or a bad
    value is reported through the return value so that the loader can name the check.
*/
namespace ModelFileReading
{
/** The file to read for a model: the user's folder, then the plug-in bundle's
    Contents/Resources, then the build's development folder (used without a test). */
juce::File findModelFile (const juce::String& fileName);

/** Same lookup with the three candidate roots given, so that the order can be tested. */
juce::File findModelFile (const juce::String& fileName,
                          const juce::File& userDataDirectory,
                          const juce::File& currentApplicationFile,
                          const juce::File& developmentFolder);

/** Bundle root of a plug-in binary: on Linux the binary lives in Contents/<arch>/, on
    macOS the application file already is the bundle. */
juce::File bundleFolderOf (const juce::File& currentApplicationFile);

/** The build's development model folder (may be empty). */
juce::File developmentModelFolder();

/** 8 bytes equal to the magic (7 characters and a NUL). */
bool readMagic (juce::InputStream& stream, const char* magicWithNul);

/** One 8-byte tag whose first strlen (expected) bytes must equal expected. */
bool readTag (juce::InputStream& stream, const char* expected);

/** One 8-byte name field: the bytes before the first NUL, as UTF-8. False on a short read. */
bool readShortName (juce::InputStream& stream, juce::String& name);

/** One 16-byte name field compared on the expected name's bytes; sets message on failure. */
bool readName (juce::InputStream& stream, const char* expected, juce::String& message);

/** Exactly 4 bytes as a little-endian binary32; false on a short read or a non-finite value. */
bool readFiniteFloat (juce::InputStream& stream, float& value);

/** Resizes values to count and fills them with one read; false when fewer bytes came.
    A count whose byte size does not fit the stream's int read is refused before resizing,
    so a hostile count cannot make the loader allocate without bound. */
bool readFloatBlock (juce::InputStream& stream, std::vector<float>& values, int count);

bool allFinite (const std::vector<float>& values);
bool strictlyIncreasing (const std::vector<float>& values);

/** The trailing-data check: nothing may follow the last section. */
bool isAtEnd (juce::InputStream& stream);
} // namespace ModelFileReading
