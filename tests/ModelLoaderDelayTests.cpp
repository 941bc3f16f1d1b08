/*
 * Checks how VeyraDelayModel reads its binary file by damaging a valid one. A valid image is
 * written once, and each table entry copies it, changes one field or its length, and loads the
 * result through a memory stream. The returned text must name the expected check, or be empty
 * where the change is allowed, and `ready` must agree with it. Further tests compare a loaded
 * model with its source, reload one object after a failure and cut the file at each possible
 * length.
 */
#include "ModelFileWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ModelFileWriters;
namespace Layout = DelayFileLayout;

// Stops the build if the layout's size changes, since the offsets used here and the 3820 bytes
// expected further down depend on it.
static_assert (Layout::fileSize == 3'820);

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Built on the first call and shared by the tests. It is returned as const, so a test that wants
// to damage it has to take a copy.
const juce::MemoryBlock& validDelayImage()
{
    static const juce::MemoryBlock image = writeDelayModel (makeValidDelayModel());
    return image;
}

// An empty string means success. The stream reads the image in place, without a copy of its own,
// which is fine as the image outlives this call.
juce::String load (VeyraDelayModel& model, const juce::MemoryBlock& image)
{
    juce::MemoryInputStream stream (image, false);
    return model.loadFromStream (stream);
}

void truncateTo (juce::MemoryBlock& image, size_t size) { image.setSize (size); }

// Turns an anchor's index and a field's offset within the anchor into an offset from the start of
// the file.
size_t anchorField (size_t anchor, size_t field) { return Layout::anchor (anchor) + field; }

struct DelayCase
{
    const char* id;
    // Changes the copy of the valid image in place; the test loads whatever this leaves.
    std::function<void (juce::MemoryBlock&)> corrupt;
    const char* expectedMessage; // empty: the variant is valid
};

const char* const magicMismatch = "Delay model magic mismatch";
// Shared by the header fields after the magic: version, counts, lengths and the fade start. The
// fade start just has to be finite, so 1.5 loads while NaN and infinity fail.
const char* const identity = "Delay model identity mismatch";
// For thresholds that are cut short or not finite. Finite thresholds in the wrong order fail
// later, with the contract message.
const char* const branchTable = "Delay branch table is invalid";
const char* const kernel = "Delay kernel is invalid";
// Covers values that are readable but do not fit together. Thresholds may be equal but not fall. A
// kernel sum that is off by 2.0e-5 in either direction is refused, while 5.0e-6 is accepted, so
// the tolerance lies between the two.
const char* const contract = "Delay branch/kernel contract mismatch";
const char* const coordinate = "Delay anchor coordinate is invalid";
// Branches run from 0 to 7, so -1 and 8 fail and 7 loads. Event counts of 0, 1 and 4 are refused.
const char* const state = "Delay anchor state is invalid";
// Energies must be finite and above zero; zero itself is refused.
const char* const energy = "Delay channel energy is invalid";
// Applies to each real number in the event slots, including slots that the anchor's event count
// leaves unused.
const char* const events = "Delay event table is invalid";
// One message for two faults: a coordinate lower than the one before it, and bytes left over after
// the last anchor. Equal neighbours are allowed, as when anchor 11 gets 10/28, the value of anchor
// 10.
const char* const orderOrLength = "Delay anchor order or payload length mismatch";

// Listed in the order of the file. Each entry makes a single change, so it is clear which check
// should fail first. Entries with an empty message sit next to refused values and mark the limit
// from the accepted side. The ids become test names, so they must be unique and made of letters
// and digits.
const DelayCase delayCases[] {
    // Header
    { "EmptyFile", [] (auto& m) { truncateTo (m, 0); }, magicMismatch },
    { "MagicOtherFormat", [] (auto& m) { putBytes (m, 0, "VYREV02", 8); }, magicMismatch },
    { "EndsAfterMagic", [] (auto& m) { truncateTo (m, 8); }, identity },
    { "EndsInsideFadeStart", [] (auto& m) { truncateTo (m, Layout::thirdEventFadeStart + 2); }, identity },
    { "Version5", [] (auto& m) { putInt (m, Layout::version, 5); }, identity },
    { "AnchorCount28", [] (auto& m) { putInt (m, Layout::anchorCount, 28); }, identity },
    { "AnchorCountHuge", [] (auto& m) { putInt (m, Layout::anchorCount, std::numeric_limits<int>::max()); }, identity },
    { "KernelLength66", [] (auto& m) { putInt (m, Layout::kernelLength, 66); }, identity },
    { "ImpulseLength17801", [] (auto& m) { putInt (m, Layout::impulseLength, 17801); }, identity },
    { "TapOffset1", [] (auto& m) { putInt (m, Layout::tapOffset, 1); }, identity },
    { "KernelCentre2", [] (auto& m) { putInt (m, Layout::kernelCentre, 2); }, identity },
    { "MaxEvents2", [] (auto& m) { putInt (m, Layout::maxEvents, 2); }, identity },
    { "BranchCount8", [] (auto& m) { putInt (m, Layout::branchCount, 8); }, identity },
    { "FadeStartInfinite", [] (auto& m) { putFloat (m, Layout::thirdEventFadeStart, infinity); }, identity },
    { "FadeStartNaN", [] (auto& m) { putFloat (m, Layout::thirdEventFadeStart, nan); }, identity },
    { "FadeStartAnyFiniteValue", [] (auto& m) { putFloat (m, Layout::thirdEventFadeStart, 1.5f); }, "" },

    // Branch table and kernel
    { "EndsInsideThresholds", [] (auto& m) { truncateTo (m, Layout::branchThresholds + 4 * 6 + 3); }, branchTable },
    { "ThresholdNaN", [] (auto& m) { putFloat (m, Layout::branchThresholds + 4 * 3, nan); }, branchTable },
    { "EndsInsideKernel", [] (auto& m) { truncateTo (m, Layout::tapKernel + 4 * 30); }, kernel },
    { "KernelSampleInfinite", [] (auto& m) { putFloat (m, Layout::tapKernel + 4 * 66, -infinity); }, kernel },
    { "ThresholdsDecreasing", [] (auto& m) { putFloat (m, Layout::branchThresholds + 4 * 4, 80.0f); }, contract },
    { "EqualNeighbourThresholds", [] (auto& m) { putFloat (m, Layout::branchThresholds + 4 * 4, 90.0f); }, "" },
    { "KernelSumOff2e5", [] (auto& m) { putFloat (m, Layout::tapKernel + 4 * 40, 2.0e-5f); }, contract },
    { "KernelSumOffMinus2e5", [] (auto& m) { putFloat (m, Layout::tapKernel, -2.0e-5f); }, contract },
    { "KernelSumOff5e6", [] (auto& m) { putFloat (m, Layout::tapKernel + 4 * 40, 5.0e-6f); }, "" },

    // Anchors
    { "CoordinateNaN", [] (auto& m) { putFloat (m, anchorField (0, Layout::anchorCoordinate), nan); }, coordinate },
    { "TimeInfinite", [] (auto& m) { putFloat (m, anchorField (28, Layout::anchorTimeMs), infinity); }, coordinate },
    { "BranchMinus1", [] (auto& m) { putInt (m, anchorField (5, Layout::anchorBranch), -1); }, state },
    { "Branch8", [] (auto& m) { putInt (m, anchorField (5, Layout::anchorBranch), 8); }, state },
    { "Branch7", [] (auto& m) { putInt (m, anchorField (5, Layout::anchorBranch), 7); }, "" },
    { "EventCount1", [] (auto& m) { putInt (m, anchorField (6, Layout::anchorEventCount), 1); }, state },
    { "EventCount4", [] (auto& m) { putInt (m, anchorField (6, Layout::anchorEventCount), 4); }, state },
    { "EnergyZero", [] (auto& m) { putFloat (m, anchorField (3, Layout::channelEnergy (0)), 0.0f); }, energy },
    { "EnergyNegative", [] (auto& m) { putFloat (m, anchorField (3, Layout::channelEnergy (1)), -0.5f); }, energy },
    { "EnergyNaN", [] (auto& m) { putFloat (m, anchorField (3, Layout::channelEnergy (1)), nan); }, energy },
    { "EventNaN", [] (auto& m) { putFloat (m, anchorField (9, Layout::eventReal (0, 5)), nan); }, events },
    { "LastEventRealInfinite", [] (auto& m) { putFloat (m, anchorField (28, Layout::eventReal (1, 11)), infinity); }, events },
    { "UnusedEventSlotStillChecked", [] (auto& m) { putFloat (m, anchorField (0, Layout::eventReal (0, 8)), nan); }, events },
    { "EqualNeighbourCoordinates", [] (auto& m) { putFloat (m, anchorField (11, Layout::anchorCoordinate), 10.0f / 28.0f); }, "" },
    { "CoordinateDecreasing", [] (auto& m) { putFloat (m, anchorField (20, Layout::anchorCoordinate), 0.1f); }, orderOrLength },

    // A file ending inside an anchor: the field that came short names the failure.
    { "EndsInsideCoordinate", [] (auto& m) { truncateTo (m, Layout::anchor (12) + 2); }, coordinate },
    { "EndsBeforeAnchor", [] (auto& m) { truncateTo (m, Layout::anchor (12)); }, coordinate },
    { "EndsBeforeBranch", [] (auto& m) { truncateTo (m, anchorField (12, Layout::anchorBranch)); }, state },
    { "EndsInsideEnergy", [] (auto& m) { truncateTo (m, anchorField (12, Layout::channelEnergy (1)) + 3); }, energy },
    { "EndsInsideEvents", [] (auto& m) { truncateTo (m, Layout::fileSize - 1); }, events },

    // End of file
    { "OneTrailingByte", [] (auto& m) { m.append ("\0", 1); }, orderOrLength },
};

class DelayCorruption : public testing::TestWithParam<DelayCase>
{
};

TEST_P (DelayCorruption, LoadsOrFailsWithTheFirstFailedCheck)
{
    // `auto` drops the reference and makes a copy, so the shared valid image stays intact for the
    // next case.
    auto image = validDelayImage();
    GetParam().corrupt (image);

    VeyraDelayModel model;
    const auto message = load (model, image);

    EXPECT_EQ (message, juce::String (GetParam().expectedMessage));
    // Ties the flag to the message in both directions: no error with an unready model, and no
    // ready model with an error.
    EXPECT_EQ (model.ready, message.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (DelayModelFile, DelayCorruption, testing::ValuesIn (delayCases),
                          [] (const auto& testCase) { return std::string (testCase.param.id); });

//==============================================================================
TEST (DelayModelFile, ValidFileIsExactly3820BytesAndLoadsEveryField)
{
    // The image was written from a separate model made by the same function, so the two must hold
    // equal values for the comparisons below to work.
    const auto source = makeValidDelayModel();
    const auto& image = validDelayImage();
    ASSERT_EQ (image.getSize(), 3820u);

    VeyraDelayModel model;
    ASSERT_EQ (load (model, image), juce::String());
    ASSERT_TRUE (model.ready);

    EXPECT_EQ (model.impulseLength, 17800);
    EXPECT_EQ (model.tapOffset, 0);
    EXPECT_EQ (model.kernelCentre, 3);
    // Compared exactly, without a tolerance, because the floats are stored and read back rather
    // than calculated anew.
    EXPECT_EQ (model.thirdEventFadeStart, source.thirdEventFadeStart);
    EXPECT_EQ (model.branchThresholds, source.branchThresholds);
    EXPECT_EQ (model.tapKernel, source.tapKernel);
    // Has to be an assertion: the comparison below reads 29 anchors from the loaded model's
    // memory. It compares raw bytes, so padding added to Anchor would be compared as well.
    ASSERT_EQ (model.anchors.size(), 29u);
    EXPECT_EQ (std::memcmp (model.anchors.data(), source.anchors.data(), 29 * sizeof (VeyraDelayModel::Anchor)), 0);
}

// Uses one object for three loads, unlike the table's cases, which start with a new one. `ready`
// is already true when the broken file arrives, so the loader has to clear it.
TEST (DelayModelFile, AFailedReloadLeavesTheModelUnusableUntilAValidOne)
{
    VeyraDelayModel model;
    ASSERT_EQ (load (model, validDelayImage()), juce::String());

    auto broken = validDelayImage();
    // The fault lies in anchor 2, so the header, the tables and two anchors have been accepted
    // before the load fails.
    putInt (broken, anchorField (2, Layout::anchorEventCount), 0);
    EXPECT_EQ (load (model, broken), juce::String (state));
    EXPECT_FALSE (model.ready);

    EXPECT_EQ (load (model, validDelayImage()), juce::String());
    EXPECT_TRUE (model.ready);
}

TEST (DelayModelFile, EveryTruncationFailsWithoutReadingPastTheEnd)
{
    // A file cut anywhere must fail, never load, never read beyond what is there.
    for (size_t size = 0; size < Layout::fileSize; ++size)
    {
        auto image = validDelayImage();
        image.setSize (size);
        VeyraDelayModel model;
        EXPECT_FALSE (load (model, image).isEmpty()) << "cut at " << size;
        EXPECT_FALSE (model.ready);
    }
}
} // namespace
