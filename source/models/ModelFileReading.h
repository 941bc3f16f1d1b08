#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** Locating the model files, the primitives the three model loaders read with, and the
    status line that sums up their outcome.

    Everything here is free of state. The readers work on a caller-owned stream on whichever
    thread runs the loader (prepareToPlay in practice) and never throw for bad content: a
    short read or a bad value is reported through the return value, so that the loader can
    name the check that failed. Nothing here may be called from the audio thread.
*/
namespace ModelFileReading
{
//============================================================================== location
/** The file to read for a model: the user's folder (Quillfen/Ostrel under the per-user
    application data directory), then the plug-in bundle's Contents/Resources, then the
    build's development folder. The first two are taken only when they hold a regular file;
    the last is taken without a test, so the lookup never fails and opening reports it. A
    build without a development folder names the user's folder instead. */
juce::File findModelFile (const juce::String& fileName);

/** The same lookup with the three roots given: the per-user application data directory,
    the current application file (as File::currentApplicationFile reports it) and the
    development folder. */
juce::File findModelFile (const juce::String& fileName,
                          const juce::File& userDataDirectory,
                          const juce::File& currentApplicationFile,
                          const juce::File& developmentFolder);

/** Opens a model file for reading; nullptr when it cannot be opened or is not a regular file
    (opening a FIFO or a device named like a model file would block or never end). */
std::unique_ptr<juce::FileInputStream> openModelFile (const juce::File& file);

/** The folders findModelFile looks in, in its order: the user's folder, the bundle's
    Contents/Resources and the development folder (a default File when the build set none). */
std::array<juce::File, 3> modelFileFolders();

/** The same folders with the three roots given, as for findModelFile. */
std::array<juce::File, 3> modelFileFolders (const juce::File& userDataDirectory,
                                            const juce::File& currentApplicationFile,
                                            const juce::File& developmentFolder);

/** Bundle root of the running plug-in. For a VST3 on Linux and Windows the application file
    is the binary inside <bundle>/Contents/<architecture>/; for an LV2 it is the binary at the
    top of <name>.lv2/; on macOS it already is the bundle. */
juce::File bundleFolderOf (const juce::File& currentApplicationFile);

/** The development model folder: the one set by setDevelopmentModelFolder, else the one a
    developer build compiled in (LUMIVOX_DEVELOPMENT_MODELS), else none. */
juce::File developmentModelFolder();

/** For test and benchmark programs, which run the processor outside any bundle: call once from
    main, before any processor exists. Plug-in bundles never call it. */
void setDevelopmentModelFolder (const juce::File& folder);

//============================================================================== reading
/** One 8-byte read that must equal the magic: its 7 characters and the terminating NUL. */
bool readMagic (juce::InputStream& stream, const char* magic);

/** One 8-byte tag field; true when 8 bytes came and they begin with expected. */
bool readTag (juce::InputStream& stream, const char* expected);

/** One 8-byte name field: the bytes before the first NUL (all 8 when there is none), as
    UTF-8. False on a short read. */
bool readShortName (juce::InputStream& stream, juce::String& name);

/** One 16-byte name field compared on the expected name's bytes only. On a short read or a
    mismatch it sets message to "Environment bank name mismatch" and returns false. */
bool readName (juce::InputStream& stream, const char* expected, juce::String& message);

/** Exactly 4 bytes (repeating the read for missing ones) as a little-endian binary32.
    value is written whenever 4 bytes came; true only when it is also finite. */
bool readFiniteFloat (juce::InputStream& stream, float& value);

/** Resizes values to count and fills them with one read of count x 4 bytes; false when
    fewer bytes came. A count whose byte size does not fit that read is refused before
    anything is allocated; callers still check counts against their fixed values first. */
bool readFloatBlock (juce::InputStream& stream, std::vector<float>& values, int count);

bool allFinite (const std::vector<float>& values) noexcept;

/** Every element greater than the one before; an empty or one-element vector passes. */
bool strictlyIncreasing (const std::vector<float>& values) noexcept;

/** The trailing-data check: true when nothing follows the last section. */
bool isAtEnd (juce::InputStream& stream);

//============================================================================== status
/** The status line after the three loaders ran, given their messages (empty = loaded):
    the first failure in the order runtime, delay, environment, else the ready text. */
juce::String composeStatusText (const juce::String& runtimeMessage,
                                const juce::String& delayMessage,
                                const juce::String& environmentMessage);

inline constexpr const char* readyStatusText = "Runtime v30 + Delay v4 + Environment v2 ready";
} // namespace ModelFileReading
