/*
 * Reads a runtime model from a stream into the model's vectors and accepts it only when the
 * identity, size and coordinate checks pass. Sections follow one another without offsets: magic
 * and version, measured families, wide grid, phase rows, then depth-zero families, so each read
 * has to consume exactly its own data for the next tag to be found. A failure returns a message at
 * once and leaves ready false, while vectors filled up to then keep their new contents. An empty
 * string means success.
 */
#include "models/VeyraFocalModel.h"

#include "models/ModelFileReading.h"

#include <cmath>

using namespace ModelFileReading;

namespace
{
// What a family record must state about itself. The values are compared and never adopted, so a
// record with other dimensions is refused instead of being indexed with the wrong stride.
struct FamilyIdentity
{
    const char* name;
    int positions;
    int length;
    bool upperPanSide;
};

// The order is that of the records in the file and of the families array, since loadFromStream
// pairs them by index.
constexpr FamilyIdentity familyIdentities[] { { "medium", 193, 2067, false },
                                              { "tight", 194, 1197, true },
                                              { "close", 193, 256, false } };

constexpr FamilyIdentity depthZeroIdentities[] { { "tight", 2, 24000, false },
                                                 { "close", 2, 24000, false } };

struct FamilyMessages
{
    const char* headerTruncated;
    const char* identityMismatch;
    const char* payloadInvalid;
};

constexpr FamilyMessages familyMessages { "Runtime model family header is truncated",
                                          "Runtime model family identity mismatch",
                                          "Runtime model payload is truncated or non-finite" };

constexpr FamilyMessages depthZeroMessages { "Focal Depth-zero family header is truncated",
                                             "Focal Depth-zero family identity mismatch",
                                             "Focal Depth-zero payload is invalid" };

// Checking against these sizes also bounds the allocations: the largest block, the wide grid,
// holds 9 x 9 x 2 x 24000 = 3888000 floats, so the int products stay far from overflow.
constexpr int expectedWideGridSize = 9;
constexpr int expectedWideChannels = 2;
constexpr int expectedWideLength = 24000;
constexpr int expectedPhaseRows = 119;
constexpr int expectedPhaseLength = 1024;
constexpr double expectedPhaseCentreDepth = 0.46875;
constexpr int expectedDepthZeroFamilyCount = 2;

bool within5e8 (float value, double target) noexcept
{
    // False for NaN, so a non-finite value never passes.
    return std::abs ((double) value - target) <= 5.0e-8;
}

bool spansUnitInterval (const std::vector<float>& coordinates)
{
    // The emptiness test has to come before front and back. The ends are compared exactly, so
    // clamping to the stored range leaves a pan or depth between 0 and 1 where it is.
    return strictlyIncreasing (coordinates) && ! coordinates.empty()
        && coordinates.front() == 0.0f && coordinates.back() == 1.0f;
}

/** Reads one family record up to and including its payload. Counts are checked before the
    vectors are sized, so a hostile count never reaches an allocation. */
juce::String readFamily (juce::InputStream& in,
                         VeyraFocalModel::Family& family,
                         const FamilyIdentity& expected,
                         const FamilyMessages& messages)
{
    if (! readShortName (in, family.name))
        return messages.headerTruncated;

    const int positions = in.readInt();
    const int channels = in.readInt();
    family.length = in.readInt();
    family.upperPanSide = in.readInt() != 0;

    if (family.name != expected.name || positions != expected.positions || channels != 2
        || family.length != expected.length || family.upperPanSide != expected.upperPanSide)
        return messages.identityMismatch;

    // The first failed read ends the chain, so allFinite only looks at blocks that were read. For
    // medium, 193 coordinates are followed by 193 x 2 x 2067 = 797862 samples.
    if (! readFloatBlock (in, family.coordinates, positions)
        || ! readFloatBlock (in, family.impulses, positions * channels * family.length)
        || ! allFinite (family.coordinates) || ! allFinite (family.impulses))
        return messages.payloadInvalid;

    return {};
}
} // namespace

juce::String VeyraFocalModel::loadFromFile (const juce::File& file)
{
    // Cleared here as well as in loadFromStream, because a file that does not open never gets that
    // far and an earlier model would still count as loaded.
    ready = false;

    const auto stream = ModelFileReading::openModelFile (file);
    if (stream == nullptr)
        return "Cannot open runtime model: " + file.getFullPathName();

    return loadFromStream (*stream);
}

juce::String VeyraFocalModel::loadFromStream (juce::InputStream& in)
{
    ready = false;

    if (! readMagic (in, "VYRRV30"))
        return "Runtime model magic mismatch";

    if (in.readInt() != 30 || in.readInt() != 3)
        return "Runtime model version/count mismatch";

    for (size_t i = 0; i < families.size(); ++i)
    {
        if (auto message = readFamily (in, families[i], familyIdentities[i], familyMessages); message.isNotEmpty())
            return message;

        // findVeyraInterval looks positions up by binary search, which needs ascending
        // coordinates.
        if (! strictlyIncreasing (families[i].coordinates))
            return "Runtime model coordinates are not strictly ordered";
    }

    //==============================================================================
    if (! readTag (in, "wide2d"))
        return "Wide runtime model header is missing";

    const int panCount = in.readInt();
    const int depthCount = in.readInt();
    const int channelCount = in.readInt();
    wideLength = in.readInt();

    if (panCount != expectedWideGridSize || depthCount != expectedWideGridSize
        || channelCount != expectedWideChannels || wideLength != expectedWideLength)
        return "Wide runtime model identity mismatch";

    if (! readFloatBlock (in, widePanCoordinates, panCount)
        || ! readFloatBlock (in, wideDepthCoordinates, depthCount)
        || ! readFloatBlock (in, wideImpulses, panCount * depthCount * channelCount * wideLength)
        || ! allFinite (widePanCoordinates) || ! allFinite (wideDepthCoordinates) || ! allFinite (wideImpulses))
        return "Wide runtime model payload is truncated or non-finite";

    if (! spansUnitInterval (widePanCoordinates) || ! spansUnitInterval (wideDepthCoordinates))
        return "Wide runtime model coordinates are invalid";

    //==============================================================================
    if (! readTag (in, "phasewd"))
        return "Wide phase runtime model header is missing";

    const int rowCount = in.readInt();
    phaseLength = in.readInt();
    phaseCentreDepth = in.readFloat();

    if (rowCount != expectedPhaseRows || phaseLength != expectedPhaseLength
        || ! within5e8 (phaseCentreDepth, expectedPhaseCentreDepth))
        return "Wide phase runtime model identity mismatch";

    if (! readFloatBlock (in, phaseCoordinates, rowCount)
        || ! readFloatBlock (in, phaseImpulses, rowCount * phaseLength)
        || ! allFinite (phaseCoordinates) || ! allFinite (phaseImpulses)
        || ! strictlyIncreasing (phaseCoordinates))
        return "Wide phase runtime model payload is invalid";

    //==============================================================================
    if (! readTag (in, "depth0") || in.readInt() != expectedDepthZeroFamilyCount)
        return "Focal Depth-zero runtime header is missing";

    for (size_t i = 0; i < depthZeroFamilies.size(); ++i)
    {
        auto& family = depthZeroFamilies[i];

        if (auto message = readFamily (in, family, depthZeroIdentities[i], depthZeroMessages); message.isNotEmpty())
            return message;

        // These two values also settle the order, 0 before about 0.25, so no separate check of it
        // follows. Both indices exist because readFamily insists on two positions.
        if (family.coordinates[0] != 0.0f || ! within5e8 (family.coordinates[1], 0.25))
            return depthZeroMessages.payloadInvalid;
    }

    // Bytes left over mean that the layout is not the one read above, even though each section
    // fitted.
    if (! isAtEnd (in))
        return "Runtime model has unexpected trailing data";

    // Set only after the last check: the synthesis methods return silence for as long as it is
    // false.
    ready = true;
    return {};
}
