/*
 * Checks how VeyraEnvironmentModel reads its binary file, from a good image and from images
 * damaged in a chosen way. One valid image is built in memory on first use; a table row changes a
 * copy of it at offsets taken from the layout, and the parameterised test loads the copy and
 * compares the returned message, where an empty string means success. Rows broadly follow the
 * order of the sections in the file, because the message has to belong to the first check that
 * fails. Further tests compare all loaded fields, use banks of unequal size and reload into a
 * model that already holds data.
 */
#include "ModelFileWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ModelFileWriters;
namespace Layout = EnvironmentFileLayout;

namespace
{
// This name also exists as a global function in the C maths header. Code inside the unnamed
// namespace finds this constant first, so its users have to stay in here.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The image every case starts from: one stored state per bank.
constexpr auto at = Layout::offsetsFor (1, 1, 1);
// Three stored states more than the empty layout below: 1,474,972 - 1,180,060 = 294,912 = 3 *
// 98,304 bytes, where one state is 6 * 4096 floats of 4 bytes.
static_assert (at.fileSize == 1'474'972);
static_assert (Layout::offsetsFor (0, 0, 0).fileSize == 1'180'060);

// Built on the first call and shared by the tests, so callers that want to damage it take a copy
// first.
const juce::MemoryBlock& validEnvironmentImage()
{
    static const juce::MemoryBlock image = writeEnvironmentModel (makeValidEnvironmentModel (1));
    return image;
}

juce::String load (VeyraEnvironmentModel& model, const juce::MemoryBlock& image)
{
    // With false the stream reads straight from the caller's block, which outlives this local
    // stream.
    juce::MemoryInputStream stream (image, false);
    return model.loadFromStream (stream);
}

// Keeps the leading bytes, so the result looks like a file whose writing stopped at that offset.
void truncateTo (juce::MemoryBlock& image, size_t size) { image.setSize (size); }

// Labels are 4-byte integers, so slot 7 of a bank lies 28 bytes after its first label.
size_t label (size_t bank, size_t slot) { return at.bank[bank] + Layout::bankLabels + 4 * slot; }

struct EnvironmentCase
{
    // Becomes the last part of the test name, so it has to be unique in the table and use only
    // letters, digits and underscores.
    const char* id;
    // Edits the case's own copy in place and may also change its length.
    std::function<void (juce::MemoryBlock&)> corrupt;
    const char* expectedMessage; // empty: the variant is valid
};

const char* const magicMismatch = "Environment model magic mismatch";
// One message stands for the version, the four counts and the impulse length, and also for a file
// that ends before them. A huge length has to stop here, before it can determine how much is read.
const char* const identity = "Environment model identity mismatch";
const char* const depthAnchors = "Environment depth anchors are invalid";
const char* const residualAnchors = "Environment residual anchors are invalid";
// Reported for anchors that are finite but have the wrong value. The match is by value without a
// usable tolerance: 1.0e-30 in place of zero fails, while -0.0 passes because it compares equal to
// 0.0.
const char* const anchorContract = "Environment anchor contract mismatch";
// Shared by the three banks, the family centres and the pan residuals. Bytes after the expected
// characters are ignored, so "wide_main" may be followed by any 7 bytes in its 16-byte field, but
// a field cut short at 15 bytes fails.
const char* const nameMismatch = "Environment bank name mismatch";
// Accepted counts run from 1 to 16; 0, 17 and -1 are rejected, as is a file that ends right after
// the name.
const char* const uniqueCount = "Environment unique-state count is invalid";
// A label is an index into the bank's stored states, so it must lie in 0 to count - 1. With one
// state per bank, a label of 1 is already out of range. All slots count, including those the case
// names call off or reserved.
const char* const labelMapping = "Environment label mapping is invalid";
// Covers truncation and non-finite samples alike. Raising the last bank's count to 16 makes it
// need 16 * 98,304 = 1,572,864 bytes, more than the whole 1,474,972-byte image, so the read runs
// out.
const char* const bankPayload = "Environment bank payload is invalid";
const char* const groupCount = "Environment family group count is invalid";
// Entries must lie in 0 to 7, matching the fixed group count of 8.
const char* const familyMapping = "Environment family mapping is invalid";
const char* const familyPayload = "Environment family centre payload is invalid";
const char* const residualPayload = "Environment Pan residual payload is invalid";
const char* const trailing = "Environment model has trailing bytes";

// To add a row, damage one thing and expect the message of the first check that notices it; a row
// that damages two things pins down their order. Truncating exactly at a section's start gives the
// message of that section, not of the one before it.
const EnvironmentCase environmentCases[] {
    // Header
    { "EmptyFile", [] (auto& m) { truncateTo (m, 0); }, magicMismatch },
    { "MagicVersionDigit", [] (auto& m) { putBytes (m, 6, "3", 1); }, magicMismatch },
    { "EndsAfterMagic", [] (auto& m) { truncateTo (m, 8); }, identity },
    { "Version3", [] (auto& m) { putInt (m, Layout::version, 3); }, identity },
    { "SlotCount15", [] (auto& m) { putInt (m, Layout::slotCount, 15); }, identity },
    { "BankCount4", [] (auto& m) { putInt (m, Layout::bankCount, 4); }, identity },
    { "DepthAnchorCount2", [] (auto& m) { putInt (m, Layout::depthAnchorCount, 2); }, identity },
    { "ResidualAnchorCount5", [] (auto& m) { putInt (m, Layout::residualAnchorCount, 5); }, identity },
    { "ImpulseLengthHuge", [] (auto& m) { putInt (m, Layout::impulseLength, std::numeric_limits<int>::max()); }, identity },

    // Anchors
    { "EndsInsideDepthAnchors", [] (auto& m) { truncateTo (m, Layout::depthAnchors + 9); }, depthAnchors },
    { "DepthAnchorNaN", [] (auto& m) { putFloat (m, Layout::depthAnchors + 4, nan); }, depthAnchors },
    { "EndsInsideResidualAnchors", [] (auto& m) { truncateTo (m, Layout::residualAnchors + 15); }, residualAnchors },
    { "ResidualAnchorInfinite", [] (auto& m) { putFloat (m, Layout::residualAnchors + 12, infinity); }, residualAnchors },
    { "DepthAnchorOffByOneStep", [] (auto& m) { putFloat (m, Layout::depthAnchors, 0.2500001f); }, anchorContract },
    { "ResidualAnchorWrong", [] (auto& m) { putFloat (m, Layout::residualAnchors + 8, 0.37f); }, anchorContract },
    { "ResidualAnchorTiny", [] (auto& m) { putFloat (m, Layout::residualAnchors, 1.0e-30f); }, anchorContract },
    { "ResidualAnchorNegativeZero", [] (auto& m) { putFloat (m, Layout::residualAnchors, -0.0f); }, "" },

    // Banks
    { "BankNameShortened", [] (auto& m) { putBytes (m, at.bank[0], "wide_mai\0", 9); }, nameMismatch },
    { "BankNamePaddingFree", [] (auto& m) { putBytes (m, at.bank[0] + 9, "1234567", 7); }, "" },
    { "BankNamesSwapped", [] (auto& m) { putBytes (m, at.bank[1], "aux_wet_off", 11); }, nameMismatch },
    { "EndsInsideBankName", [] (auto& m) { truncateTo (m, at.bank[2] + 15); }, nameMismatch },
    { "UniqueCount0", [] (auto& m) { putInt (m, at.bank[0] + Layout::bankUniqueCount, 0); }, uniqueCount },
    { "UniqueCount17", [] (auto& m) { putInt (m, at.bank[1] + Layout::bankUniqueCount, 17); }, uniqueCount },
    { "UniqueCountNegative", [] (auto& m) { putInt (m, at.bank[2] + Layout::bankUniqueCount, -1); }, uniqueCount },
    { "EndsAfterBankName", [] (auto& m) { truncateTo (m, at.bank[1] + 16); }, uniqueCount },
    { "LabelEqualsUniqueCount", [] (auto& m) { putInt (m, label (0, 7), 1); }, labelMapping },
    { "LabelNegative", [] (auto& m) { putInt (m, label (1, 3), -1); }, labelMapping },
    { "OffSlotLabelChecked", [] (auto& m) { putInt (m, label (2, 0), 5); }, labelMapping },
    { "ReservedSlotLabelChecked", [] (auto& m) { putInt (m, label (2, 15), 16); }, labelMapping },
    // The first bad label ends the load before the payload is read.
    { "LabelCheckedBeforeLaterFields", [] (auto& m) { putInt (m, label (0, 2), 3); putFloat (m, at.bank[0] + Layout::bankPayload, nan); }, labelMapping },
    { "BankPayloadNaN", [] (auto& m) { putFloat (m, at.bank[1] + Layout::bankPayload + 4 * 9999, nan); }, bankPayload },
    { "EndsInsideBankPayload", [] (auto& m) { truncateTo (m, at.bank[2] + Layout::bankPayload + 1000); }, bankPayload },
    // A larger unique count than the payload holds shifts everything after it.
    { "UniqueCountLargerThanStored", [] (auto& m) { putInt (m, at.bank[2] + Layout::bankUniqueCount, 16); }, bankPayload },

    // Family centres and pan residuals
    { "FamilyNameWrong", [] (auto& m) { putBytes (m, at.familyName, "family_centers", 14); }, nameMismatch },
    { "FamilyNamePaddingFree", [] (auto& m) { putBytes (m, at.familyName + 14, "??", 2); }, "" },
    { "FamilyGroupCount7", [] (auto& m) { putInt (m, at.familyGroupCount, 7); }, groupCount },
    { "EndsBeforeFamilyGroupCount", [] (auto& m) { truncateTo (m, at.familyGroupCount); }, groupCount },
    { "FamilyMapEntry8", [] (auto& m) { putInt (m, at.familyMap + 4 * 9, 8); }, familyMapping },
    { "FamilyMapNegative", [] (auto& m) { putInt (m, at.familyMap, -1); }, familyMapping },
    { "ReservedSlotFamilyChecked", [] (auto& m) { putInt (m, at.familyMap + 4 * 15, 100); }, familyMapping },
    { "FamilyCentreInfinite", [] (auto& m) { putFloat (m, at.residualName - 4, -infinity); }, familyPayload },
    { "EndsInsideFamilyCentres", [] (auto& m) { truncateTo (m, at.familyCentres + 12345); }, familyPayload },
    { "ResidualNameWrong", [] (auto& m) { putBytes (m, at.residualName, "pan_residual\0", 13); }, nameMismatch },
    { "EndsInsideResidualName", [] (auto& m) { truncateTo (m, at.residualName + 4); }, nameMismatch },
    { "PanResidualNaN", [] (auto& m) { putFloat (m, at.panResiduals, nan); }, residualPayload },
    { "EndsInsidePanResiduals", [] (auto& m) { truncateTo (m, at.fileSize - 1); }, residualPayload },

    // End of file
    { "OneTrailingByte", [] (auto& m) { m.append ("\0", 1); }, trailing },
};

class EnvironmentCorruption : public testing::TestWithParam<EnvironmentCase>
{
};

TEST_P (EnvironmentCorruption, LoadsOrFailsWithTheFirstFailedCheck)
{
    // auto drops the reference, so this is a full copy and the shared image stays intact for the
    // next case.
    auto image = validEnvironmentImage();
    GetParam().corrupt (image);

    // A new model for each case, so a ready flag can only come from this load.
    VeyraEnvironmentModel model;
    const auto message = load (model, image);

    EXPECT_EQ (message, juce::String (GetParam().expectedMessage));
    // The flag and the message have to agree: ready exactly when the message is empty.
    EXPECT_EQ (model.ready, message.isEmpty());
}

// The prefix equals the suite name of the plain tests below, so a filter of EnvironmentModelFile*
// runs both groups.
INSTANTIATE_TEST_SUITE_P (EnvironmentModelFile, EnvironmentCorruption, testing::ValuesIn (environmentCases),
                          [] (const auto& testCase) { return std::string (testCase.param.id); });

//==============================================================================
TEST (EnvironmentModelFile, ValidFileWithOneStatePerBankLoadsEveryField)
{
    // Generated a second time instead of being read back from the image, so the comparisons rely
    // on makeValidEnvironmentModel giving the same data for the same argument.
    const auto source = makeValidEnvironmentModel (1);
    const auto& image = validEnvironmentImage();
    ASSERT_EQ (image.getSize(), 1'474'972u);

    VeyraEnvironmentModel model;
    ASSERT_EQ (load (model, image), juce::String());
    ASSERT_TRUE (model.ready);

    EXPECT_EQ (model.impulseLength, 4096);
    EXPECT_EQ (model.depthAnchors, source.depthAnchors);
    EXPECT_EQ (model.residualAnchors, source.residualAnchors);
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ (model.banks[b].uniqueCount, 1);
        EXPECT_EQ (model.banks[b].labels, source.banks[b].labels);
        EXPECT_EQ (model.banks[b].payload, source.banks[b].payload);
    }
    EXPECT_EQ (model.familyGroupCount, 8);
    EXPECT_EQ (model.familyMap, source.familyMap);
    EXPECT_EQ (model.familyCentres, source.familyCentres);
    EXPECT_EQ (model.panResiduals, source.panResiduals);
}

TEST (EnvironmentModelFile, BanksOfDifferentSizesLoadAndTheSizeFollowsTheirCounts)
{
    auto source = makeValidEnvironmentModel (1);
    // Covers the upper limit of 16 and two smaller, unequal counts, so an offset computed from the
    // wrong bank's count would show.
    const int counts[] { 16, 3, 2 };
    for (size_t b = 0; b < 3; ++b)
    {
        auto& bank = source.banks[b];
        bank.uniqueCount = counts[b];
        // The remainder keeps labels below the count. For 16 states the factor 7 visits all 16
        // values in mixed order (0, 7, 14, 5, ...); for 3 states it gives 0, 1, 2, 0, ...
        for (size_t slot = 0; slot < 16; ++slot)
            bank.labels[slot] = (int32_t) ((slot * 7) % (size_t) counts[b]);
        fillNoise (bank.payload, (size_t) counts[b] * 6 * 4096, 30 + (uint32_t) b);
    }

    const auto image = writeEnvironmentModel (source);
    // 16 + 3 + 2 = 21 states of 98,304 bytes on top of the empty layout, 3,244,444 bytes in all.
    EXPECT_EQ (image.getSize(), 1'180'060u + 98'304u * 21u);

    VeyraEnvironmentModel model;
    ASSERT_EQ (load (model, image), juce::String());
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ (model.banks[b].uniqueCount, counts[b]);
        EXPECT_EQ (model.banks[b].labels, source.banks[b].labels);
        EXPECT_EQ (model.banks[b].payload, source.banks[b].payload);
    }
}

TEST (EnvironmentModelFile, AFailedReloadLeavesTheModelUnusableUntilAValidOne)
{
    VeyraEnvironmentModel model;
    ASSERT_EQ (load (model, validEnvironmentImage()), juce::String());

    auto broken = validEnvironmentImage();
    // Float 100 of the last section, so the load passes all earlier sections before it fails. The
    // flag left by the good load must still be cleared.
    putFloat (broken, at.panResiduals + 400, infinity);
    EXPECT_EQ (load (model, broken), juce::String (residualPayload));
    EXPECT_FALSE (model.ready);

    EXPECT_EQ (load (model, validEnvironmentImage()), juce::String());
    EXPECT_TRUE (model.ready);
}
} // namespace
