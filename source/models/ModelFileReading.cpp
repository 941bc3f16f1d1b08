/*
 * Finds a model file among three folders, opens it, reads typed fields from it and chooses the
 * status line to show. A lookup turns the per-user directory, the running binary's path and the
 * development folder into three candidates, and the file it names goes to openModelFile. The
 * readers then take fixed-size fields from the caller's stream in file order, each moving the
 * position on, so a loader has to stop at the first false. The one thing kept between calls is the
 * development folder override, which has no lock and so must be set before any thread looks a file
 * up.
 */
#include "models/ModelFileReading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace ModelFileReading
{
namespace
{
constexpr const char* makerFolderName = "Quillfen";
constexpr const char* productFolderName = "Ostrel";

bool beginsWith (const char* bytes, const char* expected) noexcept
{
    // Only the expected text's own length is compared, so "ENV" also accepts a field holding
    // "ENV2". The field must be at least that long.
    return std::memcmp (bytes, expected, std::strlen (expected)) == 0;
}

float floatFromLittleEndian (const char* bytes) noexcept
{
    // The integer is assembled from the bytes in file order and its bits are then copied, so
    // neither the host's byte order nor the alignment of bytes matters: 00 00 80 3F becomes
    // 0x3F800000, which is 1.0.
    const auto bits = juce::ByteOrder::littleEndianInt (bytes);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** A name that is not valid UTF-8 can never equal an expected name; keep its bytes visible
    as Latin-1 rather than handing broken UTF-8 to juce::String. */
juce::String textFromNameBytes (const char* bytes, int length)
{
    if (juce::CharPointer_UTF8::isValidString (bytes, length))
        return juce::String::fromUTF8 (bytes, length);

    juce::String text;
    // The cast to unsigned char keeps byte 0xE9 as U+00E9; where char is signed it would otherwise
    // turn negative before becoming a code point.
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);
    return text;
}

bool isRegularFile (const juce::File& file)
{
    // With an error code the test answers false for a missing or unreadable path, where the other
    // overload would throw.
    std::error_code error;
    return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
}
} // namespace

//==============================================================================
namespace
{
juce::File& developmentFolderOverride()
{
    // Made on first use, so it exists whenever the setter or a lookup first needs it. A default
    // File means that no override is set.
    static juce::File folder;
    return folder;
}
} // namespace

void setDevelopmentModelFolder (const juce::File& folder)
{
    developmentFolderOverride() = folder;
}

juce::File developmentModelFolder()
{
    // Setting a default File therefore brings back the compiled-in folder, or none.
    if (developmentFolderOverride() != juce::File())
        return developmentFolderOverride();
#ifdef LUMIVOX_DEVELOPMENT_MODEL_FOLDER
    return juce::File (LUMIVOX_DEVELOPMENT_MODEL_FOLDER);
#else
    return {};
#endif
}

juce::File bundleFolderOf (const juce::File& currentApplicationFile)
{
    // For /p/A.vst3/Contents/x86_64-linux/A.so the two parents are x86_64-linux and Contents, and
    // the result is /p/A.vst3.
    const auto architectureFolder = currentApplicationFile.getParentDirectory();
    const auto contentsFolder = architectureFolder.getParentDirectory();

    if (contentsFolder.getFileName() == "Contents")
        return contentsFolder.getParentDirectory();

    // An LV2 bundle keeps its shared object at the top, beside the TTL files.
    if (architectureFolder.getFileExtension().equalsIgnoreCase (".lv2"))
        return architectureFolder;

    // For a loose executable this yields a path beneath a plain file, where no model can exist, so
    // the lookup simply moves on to the last folder.
    return currentApplicationFile;
}

std::array<juce::File, 3> modelFileFolders (const juce::File& userDataDirectory,
                                            const juce::File& currentApplicationFile,
                                            const juce::File& developmentFolder)
{
    // findModelFile relies on these positions: it tests entries 0 and 1 and falls back on entry 2,
    // so a new folder or another order means changing its loop too.
    return { userDataDirectory.getChildFile (makerFolderName).getChildFile (productFolderName),
             bundleFolderOf (currentApplicationFile).getChildFile ("Contents").getChildFile ("Resources"),
             developmentFolder };
}

std::array<juce::File, 3> modelFileFolders()
{
    return modelFileFolders (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
                             juce::File::getSpecialLocation (juce::File::currentApplicationFile),
                             developmentModelFolder());
}

juce::File findModelFile (const juce::String& fileName,
                          const juce::File& userDataDirectory,
                          const juce::File& currentApplicationFile,
                          const juce::File& developmentFolder)
{
    // A copy in the user's folder hides the bundled one, and both hide the development copy.
    const auto folders = modelFileFolders (userDataDirectory, currentApplicationFile, developmentFolder);

    // The first two are taken only when they hold a regular file; the last without a test.
    for (size_t i = 0; i < 2; ++i)
        if (const auto candidate = folders[i].getChildFile (fileName); isRegularFile (candidate))
            return candidate;

    // Without a development folder the user's folder is named: it is where the file belongs.
    return (folders[2] != juce::File() ? folders[2] : folders[0]).getChildFile (fileName);
}

std::unique_ptr<juce::FileInputStream> openModelFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return nullptr;

    auto stream = file.createInputStream();
    return stream != nullptr && stream->openedOk() ? std::move (stream) : nullptr;
}

juce::File findModelFile (const juce::String& fileName)
{
    return findModelFile (fileName,
                          juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
                          juce::File::getSpecialLocation (juce::File::currentApplicationFile),
                          developmentModelFolder());
}

//==============================================================================
bool readMagic (juce::InputStream& stream, const char* magic)
{
    // The comparison covers all 8 bytes, so magic must point to at least 8 readable ones; a
    // shorter literal would be read past its end.
    char bytes[8] {};
    return stream.read (bytes, 8) == 8 && std::memcmp (bytes, magic, 8) == 0;
}

bool readTag (juce::InputStream& stream, const char* expected)
{
    // A longer tag would make beginsWith read beyond the 8-byte buffer.
    jassert (std::strlen (expected) <= 8);
    char bytes[8] {};
    return stream.read (bytes, 8) == 8 && beginsWith (bytes, expected);
}

bool readShortName (juce::InputStream& stream, juce::String& name)
{
    char bytes[8] {};
    if (stream.read (bytes, 8) != 8)
        return false;

    // Without a NUL the search ends at bytes + 8 and the length is 8. The length is passed on
    // explicitly, so the name needs no terminator.
    const auto* firstNul = std::find (bytes, bytes + 8, '\0');
    name = textFromNameBytes (bytes, (int) (firstNul - bytes));
    return true;
}

bool readName (juce::InputStream& stream, const char* expected, juce::String& message)
{
    jassert (std::strlen (expected) <= 16);
    char bytes[16] {};

    // All 16 bytes are consumed even when the name differs, and message is left alone on success.
    if (stream.read (bytes, sizeof (bytes)) == (int) sizeof (bytes) && beginsWith (bytes, expected))
        return true;

    message = "Environment bank name mismatch";
    return false;
}

bool readFiniteFloat (juce::InputStream& stream, float& value)
{
    char bytes[4] {};
    if (stream.read (bytes, sizeof (bytes)) != (int) sizeof (bytes))
        return false;

    value = floatFromLittleEndian (bytes);
    return std::isfinite (value);
}

bool readFloatBlock (juce::InputStream& stream, std::vector<float>& values, int count)
{
    // The stream takes its byte count as an int, so at most 536870911 floats fit (2147483644
    // bytes); one more would overflow the multiplication below.
    constexpr int maximumCount = std::numeric_limits<int>::max() / (int) sizeof (float);
    if (count < 0 || count > maximumCount)
        return false;

    // After a short read the vector keeps this new length with only its leading part filled, so
    // the caller must not use it.
    values.resize ((size_t) count);
    if (count == 0)
        return true;

    const auto byteCount = count * (int) sizeof (float);
    if (stream.read (values.data(), byteCount) != byteCount)
        return false;

#if JUCE_BIG_ENDIAN
    // Each value's bytes are read out before the result is stored over them, which lets the
    // conversion run in place.
    for (auto& value : values)
        value = floatFromLittleEndian (reinterpret_cast<const char*> (&value));
#endif
    return true;
}

bool allFinite (const std::vector<float>& values) noexcept
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}

// This does not replace allFinite: a lone NaN passes because it has no neighbour, and so does an
// infinity at the end of a rising series.
bool strictlyIncreasing (const std::vector<float>& values) noexcept
{
    // Written as "not greater" so that a NaN neighbour fails too.
    for (size_t i = 1; i < values.size(); ++i)
        if (! (values[i] > values[i - 1]))
            return false;

    return true;
}

bool isAtEnd (juce::InputStream& stream)
{
    return stream.isExhausted();
}

//==============================================================================
juce::String composeStatusText (const juce::String& runtimeMessage,
                                const juce::String& delayMessage,
                                const juce::String& environmentMessage)
{
    // Only one failure is shown at a time: when both the delay and the environment loader fail,
    // the delay message hides the other.
    for (const auto* message : { &runtimeMessage, &delayMessage, &environmentMessage })
        if (message->isNotEmpty())
            return *message;

    return readyStatusText;
}
} // namespace ModelFileReading
