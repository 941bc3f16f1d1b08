/*
 * Fills a VeyraDelayModel from its binary form and stops with a message at the first check that
 * fails; an empty string means success. The file variant opens the stream and passes it on, and
 * the stream variant reads magic, header, thresholds, kernel and anchors in exactly that order,
 * since the position in the stream alone tells what a value is. Fields are written in place, so
 * after a failed load they may hold a mixture of values. The ready flag is therefore lowered first
 * and raised after the last check.
 */
#include "models/VeyraDelayModel.h"

#include "models/ModelFileReading.h"

#include <cmath>

using namespace ModelFileReading;

namespace
{
constexpr int expectedVersion = 4;
constexpr int expectedAnchorCount = 29;
constexpr int expectedKernelLength = 67;
constexpr int expectedImpulseLength = 17800;
constexpr int expectedTapOffset = 0;
constexpr int expectedKernelCentre = 3;
constexpr int expectedMaxEvents = 3;
constexpr int expectedBranchCount = 7;
// Inclusive: seven thresholds split the time axis into eight branches, 0 to 7.
constexpr int branchLimit = 7;
// The synthesis integrates the placed taps, so a kernel that did not sum to about zero would leave
// a constant offset behind every tap.
constexpr double kernelSumTolerance = 1.0e-5;

// Equal neighbours pass. The binary search for the branch in makeImpulse relies on this order.
bool nonDecreasing (const std::vector<float>& values) noexcept
{
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1])
            return false;

    return true;
}

float sumInFileOrder (const std::vector<float>& values) noexcept
{
    float sum = 0.0f;
    for (auto v : values)
        sum += v;
    return sum;
}

/** Reads one anchor in field order into its zero-filled record. */
juce::String readAnchor (juce::InputStream& in, VeyraDelayModel::Anchor& anchor)
{
    if (! readFiniteFloat (in, anchor.coordinate) || ! readFiniteFloat (in, anchor.timeMs))
        return "Delay anchor coordinate is invalid";

    anchor.branch = in.readInt();
    anchor.eventCount = in.readInt();

    // Synthesis treats a third echo that appears between two anchors as a special case, which is
    // why two and three are the accepted counts.
    if (anchor.branch < 0 || anchor.branch > branchLimit || anchor.eventCount < 2 || anchor.eventCount > 3)
        return "Delay anchor state is invalid";

    for (auto& channel : anchor.channels)
    {
        // Zero is refused because the synthesis takes the logarithm of the energy.
        if (! readFiniteFloat (in, channel.energy) || ! (channel.energy > 0.0f))
            return "Delay channel energy is invalid";

        // All three event slots are stored whatever eventCount says, so all twelve floats must be
        // read to keep the stream in step.
        for (auto& event : channel.events)
            for (auto* field : { &event.firstTime, &event.firstGain, &event.secondTime, &event.secondGain })
                if (! readFiniteFloat (in, *field))
                    return "Delay event table is invalid";
    }

    return {};
}
} // namespace

juce::String VeyraDelayModel::loadFromFile (const juce::File& file)
{
    ready = false;

    const auto stream = ModelFileReading::openModelFile (file);
    if (stream == nullptr)
        return "Cannot open Delay model: " + file.getFullPathName();

    return loadFromStream (*stream);
}

juce::String VeyraDelayModel::loadFromStream (juce::InputStream& in)
{
    ready = false;

    if (! readMagic (in, "VYRDV04"))
        return "Delay model magic mismatch";

    // A header cut short reads its missing integers as 0, which fails the identity check.
    const int version = in.readInt();
    const int anchorCount = in.readInt();
    const int kernelLength = in.readInt();
    // This reaches the member before it is checked, so makeImpulse clamps it when it sizes a
    // silent result.
    impulseLength = in.readInt();
    tapOffset = in.readInt();
    kernelCentre = in.readInt();
    const int maxEvents = in.readInt();
    const int branchCount = in.readInt();
    const bool fadeStartValid = readFiniteFloat (in, thirdEventFadeStart);

    if (! fadeStartValid || version != expectedVersion || anchorCount != expectedAnchorCount
        || kernelLength != expectedKernelLength || impulseLength != expectedImpulseLength
        || tapOffset != expectedTapOffset || kernelCentre != expectedKernelCentre
        || maxEvents != expectedMaxEvents || branchCount != expectedBranchCount)
        return "Delay model identity mismatch";

    branchThresholds.resize ((size_t) expectedBranchCount);
    tapKernel.resize ((size_t) expectedKernelLength);

    for (auto& threshold : branchThresholds)
        if (! readFiniteFloat (in, threshold))
            return "Delay branch table is invalid";

    for (auto& sample : tapKernel)
        if (! readFiniteFloat (in, sample))
            return "Delay kernel is invalid";

    if (! nonDecreasing (branchThresholds) || std::abs ((double) sumInFileOrder (tapKernel)) > kernelSumTolerance)
        return "Delay branch/kernel contract mismatch";

    // Assigning fresh records keeps values of an earlier load from surviving in the table.
    anchors.assign ((size_t) expectedAnchorCount, Anchor {});

    for (auto& anchor : anchors)
        if (auto message = readAnchor (in, anchor); message.isNotEmpty())
            return message;

    // Equal coordinates are accepted. The synthesis takes the front anchor as the earliest of the
    // whole table.
    for (size_t i = 1; i < anchors.size(); ++i)
        if (anchors[i].coordinate < anchors[i - 1].coordinate)
            return "Delay anchor order or payload length mismatch";

    if (! isAtEnd (in))
        return "Delay anchor order or payload length mismatch";

    ready = true;
    return {};
}
