/*
 * Checks how VeyraFocalModel reads its binary file: three family records, a wide grid, a wide
 * phase table and two depth-zero families, in that order. The layout offsets are pinned at compile
 * time, since both the corruptions and the expected messages depend on them. A table row damages a
 * copy of one valid in-memory image, and the parameterised test compares the loader's message with
 * that of the first check that should fail, an empty message meaning success. Two plain tests then
 * compare the loaded fields with their source and reload a model after a failure.
 */
#include "ModelFileWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ModelFileWriters;
namespace Layout = RuntimeFileLayout;

// The medium record ends here: a 16-byte file header, 24 bytes of record header, 193 coordinates
// (772 bytes) and 193 * 2067 * 2 floats (3,191,448 bytes) add up to 3,192,260.
static_assert (Layout::family[1] == 3'192'260);
static_assert (Layout::family[2] == 5'050'804);
static_assert (Layout::wideTag == 5'446'864);
// 96 bytes after the tag: 8 for the tag itself, 16 for four integers and 72 for the 9 pan and 9
// depth coordinates.
static_assert (Layout::wideImpulses == 5'446'960);
// 9 * 9 grid points with 2 channels of 24000 floats take 15,552,000 bytes after wideImpulses.
static_assert (Layout::phaseTag == 20'998'960);
static_assert (Layout::phaseRows == 20'999'456);
// The phase table holds 119 rows of 1024 floats, 487,424 bytes.
static_assert (Layout::depthZeroTag == 21'486'880);
// A depth-zero record takes 384,032 bytes: 24 for its header, 8 for two coordinates and 2 * 2 *
// 24000 floats. The first starts 12 bytes after depthZeroTag, behind the tag and the count.
static_assert (Layout::depthZeroFamily[1] == 21'870'924);
static_assert (Layout::fileSize == 22'254'956);

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** The valid 22 MB image is built once; every case loads a corrupted copy of it. */
const juce::MemoryBlock& validRuntimeImage()
{
    static const juce::MemoryBlock image = writeFocalModel (makeValidFocalModel());
    return image;
}

juce::String load (VeyraFocalModel& model, const juce::MemoryBlock& image)
{
    // The stream refers to the image without duplicating its 22 MB, so the block must stay
    // unchanged while the load runs.
    juce::MemoryInputStream stream (image, false);
    return model.loadFromStream (stream);
}

// The bytes before the cut stay as they were, so checks on earlier sections still pass.
void truncateTo (juce::MemoryBlock& image, size_t size) { image.setSize (size); }

// The impulses follow a coordinate list whose length depends on the family, so the position count
// is needed to find them. For index 1 that is 194 coordinates, 776 bytes after the list begins.
size_t familyImpulses (size_t index)
{
    constexpr size_t positions[] { 193, 194, 193 };
    return Layout::family[index] + Layout::recordImpulses (positions[index]);
}

struct RuntimeCase
{
    // Used as the test name's suffix, which gtest limits to letters, digits and underscores and
    // requires to be unique.
    const char* id;
    std::function<void (juce::MemoryBlock&)> corrupt;
    const char* expectedMessage; // empty: the variant is valid
};

const char* const magicMismatch = "Runtime model magic mismatch";
// Also the result when the file ends right after the 8-byte magic.
const char* const versionMismatch = "Runtime model version/count mismatch";
// Reported when the 8 name bytes cannot be read in full. If the name is complete but the integers
// after it are missing, the message is the identity one.
const char* const familyTruncated = "Runtime model family header is truncated";
// Covers name, position count, length, channels and side. The name field has no free bytes here:
// "mediumXY" fails, unlike the wide and phase tags. For the side only zero or non-zero matters, so
// 7 is as good as 1 for the tight family, while -1 fails for close. Huge or negative counts have
// to stop here, before they can size a read.
const char* const familyIdentity = "Runtime model family identity mismatch";
const char* const familyPayload = "Runtime model payload is truncated or non-finite";
// Equal neighbours fail as well as falling ones. Non-finite values are reported as a payload error
// instead.
const char* const familyOrder = "Runtime model coordinates are not strictly ordered";
// The tag is compared on its first 6 bytes, so the last 2 may hold anything, but all 8 must be
// present.
const char* const wideHeader = "Wide runtime model header is missing";
const char* const wideIdentity = "Wide runtime model identity mismatch";
const char* const widePayload = "Wide runtime model payload is truncated or non-finite";
// Checked after the whole wide payload has been read. Coordinates must increase, the depth axis
// must start at 0 and the pan axis must end at 1; 1.0e-6 and 0.9999999 are already too far off.
const char* const wideCoordinates = "Wide runtime model coordinates are invalid";
const char* const phaseHeader = "Wide phase runtime model header is missing";
// Includes the centre depth, which has a small tolerance. Floats near 0.46875 are about 2.98e-8
// apart, so adding 4.0e-8 rounds to one step and passes, while adding 1.0e-7 rounds to three
// steps, about 8.9e-8, and fails. NaN must fail too, although ordered comparisons with it are
// false.
const char* const phaseIdentity = "Wide phase runtime model identity mismatch";
// Unlike the families and the wide grid, the phase table has no separate message for badly ordered
// coordinates; they end here too.
const char* const phasePayload = "Wide phase runtime model payload is invalid";
// Covers the family count as well as the tag, so a count of 3 is a header error and not an
// identity error.
const char* const depthZeroHeader = "Focal Depth-zero runtime header is missing";
const char* const depthZeroTruncated = "Focal Depth-zero family header is truncated";
const char* const depthZeroIdentity = "Focal Depth-zero family identity mismatch";
// Also covers the two coordinates, expected at 0 and 0.25. The second may be one float step off
// (0.25000003) but not three (0.2500001); for the first, 1.0e-9 is already too much.
const char* const depthZeroPayload = "Focal Depth-zero payload is invalid";
const char* const trailing = "Runtime model has unexpected trailing data";

// Rows broadly follow the file from start to end. A new row should leave everything before its
// target valid, or an earlier check answers first. Cuts placed exactly on a section's offset test
// the section that starts there, and cuts one or a few bytes before the next offset test the end
// of the section before it.
const RuntimeCase runtimeCases[] {
    // Header
    { "EmptyFile", [] (auto& m) { truncateTo (m, 0); }, magicMismatch },
    { "SevenBytes", [] (auto& m) { truncateTo (m, 7); }, magicMismatch },
    { "MagicDigitWrong", [] (auto& m) { putBytes (m, 6, "1", 1); }, magicMismatch },
    { "MagicNulReplaced", [] (auto& m) { putBytes (m, 7, "X", 1); }, magicMismatch },
    { "EndsAfterMagic", [] (auto& m) { truncateTo (m, 8); }, versionMismatch },
    { "Version29", [] (auto& m) { putInt (m, Layout::version, 29); }, versionMismatch },
    { "FamilyCount4", [] (auto& m) { putInt (m, Layout::familyCount, 4); }, versionMismatch },

    // Family records
    { "EndsInsideFamilyName", [] (auto& m) { truncateTo (m, Layout::family[0] + 5); }, familyTruncated },
    { "EndsBeforeThirdFamily", [] (auto& m) { truncateTo (m, Layout::family[2]); }, familyTruncated },
    { "EndsAfterFamilyName", [] (auto& m) { truncateTo (m, Layout::family[0] + 8); }, familyIdentity },
    { "MediumNameWithTwoExtraBytes", [] (auto& m) { putBytes (m, Layout::family[0], "mediumXY", 8); }, familyIdentity },
    { "MediumNameCapitalised", [] (auto& m) { putBytes (m, Layout::family[0], "M", 1); }, familyIdentity },
    { "FamiliesSwapped", [] (auto& m) { putBytes (m, Layout::family[2], "tight", 5); }, familyIdentity },
    { "MediumPositions192", [] (auto& m) { putInt (m, Layout::family[0] + Layout::recordPositions, 192); }, familyIdentity },
    { "HugePositionCount", [] (auto& m) { putInt (m, Layout::family[1] + Layout::recordPositions, std::numeric_limits<int>::max()); }, familyIdentity },
    { "NegativeLength", [] (auto& m) { putInt (m, Layout::family[2] + Layout::recordLength, -256); }, familyIdentity },
    { "OneChannel", [] (auto& m) { putInt (m, Layout::family[1] + Layout::recordChannels, 1); }, familyIdentity },
    { "MediumOnUpperSide", [] (auto& m) { putInt (m, Layout::family[0] + Layout::recordSide, 1); }, familyIdentity },
    { "TightOnLowerSide", [] (auto& m) { putInt (m, Layout::family[1] + Layout::recordSide, 0); }, familyIdentity },
    { "CloseOnUpperSide", [] (auto& m) { putInt (m, Layout::family[2] + Layout::recordSide, -1); }, familyIdentity },
    { "TightSideFlagAnyNonZero", [] (auto& m) { putInt (m, Layout::family[1] + Layout::recordSide, 7); }, "" },
    { "EndsInsideCoordinates", [] (auto& m) { truncateTo (m, Layout::family[0] + Layout::recordCoordinates + 10); }, familyPayload },
    { "EndsInsideLastFamilyImpulses", [] (auto& m) { truncateTo (m, Layout::wideTag - 1); }, familyPayload },
    { "InfiniteCoordinate", [] (auto& m) { putFloat (m, Layout::family[0] + Layout::recordCoordinates + 40, infinity); }, familyPayload },
    { "NaNImpulseSample", [] (auto& m) { putFloat (m, familyImpulses (1) + 4 * 1000, nan); }, familyPayload },
    { "EqualNeighbourCoordinates", [] (auto& m) {
          // Copies coordinate 10 of the tight family over coordinate 11. Both values are finite,
          // so the payload check passes and only the strict ordering can fail.
          const auto at = Layout::family[1] + Layout::recordCoordinates + 4 * 10;
          putFloat (m, at + 4, getFloat (m, at)); }, familyOrder },
    { "DecreasingCoordinates", [] (auto& m) { putFloat (m, Layout::family[2] + Layout::recordCoordinates + 4 * 192, 0.1f); }, familyOrder },

    // Wide grid
    { "EndsBeforeWideTag", [] (auto& m) { truncateTo (m, Layout::wideTag); }, wideHeader },
    { "EndsInsideWideTag", [] (auto& m) { truncateTo (m, Layout::wideTag + 7); }, wideHeader },
    { "WideTagWrongWord", [] (auto& m) { putBytes (m, Layout::wideTag, "wide3d", 6); }, wideHeader },
    { "WideTagLastBytesFree", [] (auto& m) { putBytes (m, Layout::wideTag + 6, "XY", 2); }, "" },
    { "EndsAfterWideTag", [] (auto& m) { truncateTo (m, Layout::wideTag + 8); }, wideIdentity },
    { "WidePanCount8", [] (auto& m) { putInt (m, Layout::widePanCount, 8); }, wideIdentity },
    { "WideDepthCount10", [] (auto& m) { putInt (m, Layout::wideDepthCount, 10); }, wideIdentity },
    { "WideChannelCount1", [] (auto& m) { putInt (m, Layout::wideChannelCount, 1); }, wideIdentity },
    { "WideLengthHuge", [] (auto& m) { putInt (m, Layout::wideLength, 0x40000000); }, wideIdentity },
    { "EndsInsideWideCoordinates", [] (auto& m) { truncateTo (m, Layout::wideDepthCoordinates + 8); }, widePayload },
    { "EndsInsideWideImpulses", [] (auto& m) { truncateTo (m, Layout::phaseTag - 4); }, widePayload },
    { "NaNWideImpulse", [] (auto& m) { putFloat (m, Layout::phaseTag - 4, nan); }, widePayload },
    { "InfiniteWideDepthCoordinate", [] (auto& m) { putFloat (m, Layout::wideDepthCoordinates + 4 * 8, infinity); }, widePayload },
    { "WidePanEndsBelowOne", [] (auto& m) { putFloat (m, Layout::widePanCoordinates + 4 * 8, 0.9999999f); }, wideCoordinates },
    { "WideDepthStartsAboveZero", [] (auto& m) { putFloat (m, Layout::wideDepthCoordinates, 1.0e-6f); }, wideCoordinates },
    { "WidePanNotIncreasing", [] (auto& m) { putFloat (m, Layout::widePanCoordinates + 4 * 4, 0.25f); }, wideCoordinates },

    // Wide phase
    { "PhaseTagWrongWord", [] (auto& m) { putBytes (m, Layout::phaseTag, "phaseWD", 7); }, phaseHeader },
    { "PhaseTagLastByteFree", [] (auto& m) { putBytes (m, Layout::phaseTag + 7, "!", 1); }, "" },
    { "PhaseRows118", [] (auto& m) { putInt (m, Layout::phaseRowCount, 118); }, phaseIdentity },
    { "PhaseLength1023", [] (auto& m) { putInt (m, Layout::phaseLength, 1023); }, phaseIdentity },
    { "PhaseCentrePlus1e7", [] (auto& m) { putFloat (m, Layout::phaseCentre, 0.46875f + 1.0e-7f); }, phaseIdentity },
    { "PhaseCentrePlus4e8", [] (auto& m) { putFloat (m, Layout::phaseCentre, 0.46875f + 4.0e-8f); }, "" },
    { "PhaseCentreNaN", [] (auto& m) { putFloat (m, Layout::phaseCentre, nan); }, phaseIdentity },
    { "EndsInsidePhaseCounts", [] (auto& m) { truncateTo (m, Layout::phaseRowCount + 6); }, phaseIdentity },
    { "EndsInsidePhaseRows", [] (auto& m) { truncateTo (m, Layout::depthZeroTag - 3); }, phasePayload },
    { "PhaseCoordinatesEqual", [] (auto& m) { putFloat (m, Layout::phaseCoordinates + 4, 0.0f); }, phasePayload },
    { "PhaseRowInfinite", [] (auto& m) { putFloat (m, Layout::phaseRows + 4 * 5000, -infinity); }, phasePayload },

    // Depth-zero families
    { "DepthZeroTagWrong", [] (auto& m) { putBytes (m, Layout::depthZeroTag, "depth1", 6); }, depthZeroHeader },
    { "DepthZeroFamilyCount3", [] (auto& m) { putInt (m, Layout::depthZeroCount, 3); }, depthZeroHeader },
    { "EndsAfterDepthZeroTag", [] (auto& m) { truncateTo (m, Layout::depthZeroCount); }, depthZeroHeader },
    { "EndsInsideDepthZeroName", [] (auto& m) { truncateTo (m, Layout::depthZeroFamily[1] + 3); }, depthZeroTruncated },
    { "DepthZeroNamesSwapped", [] (auto& m) { putBytes (m, Layout::depthZeroFamily[0], "close\0\0\0", 8); }, depthZeroIdentity },
    { "DepthZeroUpperSide", [] (auto& m) { putInt (m, Layout::depthZeroFamily[1] + Layout::recordSide, 1); }, depthZeroIdentity },
    { "DepthZeroThreePositions", [] (auto& m) { putInt (m, Layout::depthZeroFamily[0] + Layout::recordPositions, 3); }, depthZeroIdentity },
    { "DepthZeroLength", [] (auto& m) { putInt (m, Layout::depthZeroFamily[1] + Layout::recordLength, 2067); }, depthZeroIdentity },
    { "DepthZeroSecondAt025000003", [] (auto& m) { putFloat (m, Layout::depthZeroFamily[0] + Layout::recordCoordinates + 4, 0.25000003f); }, "" },
    { "DepthZeroSecondAt02500001", [] (auto& m) { putFloat (m, Layout::depthZeroFamily[0] + Layout::recordCoordinates + 4, 0.2500001f); }, depthZeroPayload },
    { "DepthZeroFirstAboveZero", [] (auto& m) { putFloat (m, Layout::depthZeroFamily[1] + Layout::recordCoordinates, 1.0e-9f); }, depthZeroPayload },
    { "DepthZeroImpulseNaN", [] (auto& m) { putFloat (m, Layout::fileSize - 4, nan); }, depthZeroPayload },
    { "EndsInsideLastDepthZeroImpulses", [] (auto& m) { truncateTo (m, Layout::fileSize - 1); }, depthZeroPayload },

    // End of file
    { "OneTrailingByte", [] (auto& m) { m.append ("\0", 1); }, trailing },
};

class RuntimeCorruption : public testing::TestWithParam<RuntimeCase>
{
};

TEST_P (RuntimeCorruption, LoadsOrFailsWithTheFirstFailedCheck)
{
    // A copy, so damage or truncation does not carry over to the next case.
    auto image = validRuntimeImage();
    GetParam().corrupt (image);

    VeyraFocalModel model;
    const auto message = load (model, image);

    EXPECT_EQ (message, juce::String (GetParam().expectedMessage));
    // Also checks that a failed load does not leave the model marked ready.
    EXPECT_EQ (model.ready, message.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (RuntimeModelFile, RuntimeCorruption, testing::ValuesIn (runtimeCases),
                          [] (const auto& testCase) { return std::string (testCase.param.id); });

//==============================================================================
TEST (RuntimeModelFile, ValidFileIsExactlyItsLayoutSizeAndLoadsEveryField)
{
    // A second, separately generated model; the comparisons need makeValidFocalModel to give the
    // same values each time.
    const auto source = makeValidFocalModel();
    const auto& image = validRuntimeImage();
    ASSERT_EQ (image.getSize(), Layout::fileSize);

    VeyraFocalModel model;
    ASSERT_EQ (load (model, image), juce::String());
    ASSERT_TRUE (model.ready);

    // The order is fixed by the file, and the loader checks each name at its position.
    const char* names[] { "medium", "tight", "close" };
    const int lengths[] { 2067, 1197, 256 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (model.families[i].name, names[i]);
        EXPECT_EQ (model.families[i].length, lengths[i]);
        // Only the tight family, at index 1, lies on the upper pan side.
        EXPECT_EQ (model.families[i].upperPanSide, i == 1);
        EXPECT_EQ (model.families[i].coordinates, source.families[i].coordinates);
        EXPECT_EQ (model.families[i].impulses, source.families[i].impulses);
    }

    for (size_t i = 0; i < 2; ++i)
    {
        // There is no medium family at depth zero, so index 0 is tight and index 1 is close.
        EXPECT_EQ (model.depthZeroFamilies[i].name, names[i + 1]);
        EXPECT_EQ (model.depthZeroFamilies[i].length, 24000);
        EXPECT_FALSE (model.depthZeroFamilies[i].upperPanSide);
        // The extra parentheses keep the macro from treating the comma inside the braces as an
        // argument separator.
        EXPECT_EQ (model.depthZeroFamilies[i].coordinates, (std::vector<float> { 0.0f, 0.25f }));
        EXPECT_EQ (model.depthZeroFamilies[i].impulses, source.depthZeroFamilies[i].impulses);
    }

    EXPECT_EQ (model.wideLength, 24000);
    EXPECT_EQ (model.widePanCoordinates, source.widePanCoordinates);
    EXPECT_EQ (model.wideDepthCoordinates, source.wideDepthCoordinates);
    EXPECT_EQ (model.wideImpulses, source.wideImpulses);
    EXPECT_EQ (model.phaseLength, 1024);
    EXPECT_EQ (model.phaseCentreDepth, 0.46875f);
    EXPECT_EQ (model.phaseCoordinates, source.phaseCoordinates);
    EXPECT_EQ (model.phaseImpulses, source.phaseImpulses);
}

TEST (RuntimeModelFile, FailedReloadClearsReadyAndAFixedFileRestoresIt)
{
    VeyraFocalModel model;
    ASSERT_EQ (load (model, validRuntimeImage()), juce::String());

    auto broken = validRuntimeImage();
    // The first wide sample. The three families before it are intact, so the load gets well into
    // the file before it fails, and ready must still end up false.
    putFloat (broken, Layout::wideImpulses, nan);
    EXPECT_EQ (load (model, broken), juce::String (widePayload));
    EXPECT_FALSE (model.ready);

    // Uses the same model object again, so nothing left from the failed load may get in the way of
    // a good one.
    EXPECT_EQ (load (model, validRuntimeImage()), juce::String());
    EXPECT_TRUE (model.ready);
}
} // namespace
