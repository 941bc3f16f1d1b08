/*
 * Fills a VeyraEnvironmentModel from its binary form, returning a message at the first failed
 * check or an empty string on success. After the header and the two anchor tables come three named
 * banks, the family map with its centres, and the pan residuals, read strictly in sequence. Each
 * count and index is checked before it sizes a block or is accepted as a lookup, so the synthesis
 * can index the payloads by label. The ready flag drops at the start and rises only once the
 * stream is used up.
 */
#include "models/VeyraEnvironmentModel.h"

#include "models/ModelFileReading.h"

using namespace ModelFileReading;

namespace
{
constexpr int expectedVersion = 2;
constexpr int expectedSlotCount = 16;
constexpr int expectedBankCount = 3;
constexpr int expectedDepthAnchorCount = 3;
constexpr int expectedResidualAnchorCount = 4;
constexpr int expectedImpulseLength = 4096;
constexpr int expectedFamilyGroupCount = 8;
// Sixteen slots can refer to at most sixteen different states.
constexpr int maximumUniqueCount = 16;

// Depth anchors x channels: the values per stored state or family group and focal mode.
constexpr int impulsesPerState = 3 * 2;
// Focal modes x residual anchors x channels.
constexpr int panResidualImpulses = 3 * 4 * 2;

// These fractions are exact in binary floating point, which makes the exact comparison below
// workable.
constexpr float expectedDepthAnchors[] { 0.25f, 0.5f, 0.75f };
constexpr float expectedResidualAnchors[] { 0.0f, 0.25f, 0.375f, 0.5f };

// The order must match the Output enum, because makeImpulse uses that enum as the index into
// banks.
constexpr const char* bankNames[] { "wide_main", "aux_wet_on", "aux_wet_off" };

// Both arguments share the size parameter, so tables of different length do not compile.
template <size_t size>
bool equalsExactly (const std::array<float, size>& values, const float (&expected)[size]) noexcept
{
    // Plain == on purpose: -0 counts as 0.
    for (size_t i = 0; i < size; ++i)
        if (! (values[i] == expected[i]))
            return false;

    return true;
}

// Slots refer to stored states through labels, so several environments can share one set of
// impulses.
juce::String readBank (juce::InputStream& in, VeyraEnvironmentModel::Bank& bank, const char* name, int impulseLength)
{
    juce::String message;
    if (! readName (in, name, message))
        return message;

    // Checked before the labels, which are tested against it, and before it sizes the payload.
    bank.uniqueCount = in.readInt();
    if (bank.uniqueCount < 1 || bank.uniqueCount > maximumUniqueCount)
        return "Environment unique-state count is invalid";

    for (auto& label : bank.labels)
    {
        label = in.readInt();
        if (label < 0 || label >= bank.uniqueCount)
            return "Environment label mapping is invalid";
    }

    // Five states, for example, take 5 x 4096 x 6 = 122880 floats. The largest count, 16, gives
    // 393216, well within int.
    if (! readFloatBlock (in, bank.payload, bank.uniqueCount * impulseLength * impulsesPerState)
        || ! allFinite (bank.payload))
        return "Environment bank payload is invalid";

    return {};
}
} // namespace

juce::String VeyraEnvironmentModel::loadFromFile (const juce::File& file)
{
    // Lowered before the open, so a file that cannot be opened also leaves the model not ready.
    ready = false;

    const auto stream = ModelFileReading::openModelFile (file);
    if (stream == nullptr)
        return "Cannot open Environment model: " + file.getFullPathName();

    return loadFromStream (*stream);
}

juce::String VeyraEnvironmentModel::loadFromStream (juce::InputStream& in)
{
    ready = false;

    if (! readMagic (in, "VYREV02"))
        return "Environment model magic mismatch";

    const int version = in.readInt();
    const int slotCount = in.readInt();
    const int bankCount = in.readInt();
    const int depthAnchorCount = in.readInt();
    const int residualAnchorCount = in.readInt();
    impulseLength = in.readInt();

    if (version != expectedVersion || slotCount != expectedSlotCount || bankCount != expectedBankCount
        || depthAnchorCount != expectedDepthAnchorCount || residualAnchorCount != expectedResidualAnchorCount
        || impulseLength != expectedImpulseLength)
        return "Environment model identity mismatch";

    for (auto& anchor : depthAnchors)
        if (! readFiniteFloat (in, anchor))
            return "Environment depth anchors are invalid";

    for (auto& anchor : residualAnchors)
        if (! readFiniteFloat (in, anchor))
            return "Environment residual anchors are invalid";

    // The accepted depth anchors are strictly increasing, so the interval width that makeImpulse
    // divides by is not zero.
    if (! equalsExactly (depthAnchors, expectedDepthAnchors) || ! equalsExactly (residualAnchors, expectedResidualAnchors))
        return "Environment anchor contract mismatch";

    for (size_t b = 0; b < banks.size(); ++b)
        if (auto message = readBank (in, banks[b], bankNames[b], impulseLength); message.isNotEmpty())
            return message;

    juce::String message;
    if (! readName (in, "family_centres", message))
        return message;

    familyGroupCount = in.readInt();
    // The count has to be settled first, since the map entries are checked against it.
    if (familyGroupCount != expectedFamilyGroupCount)
        return "Environment family group count is invalid";

    for (auto& group : familyMap)
    {
        group = in.readInt();
        if (group < 0 || group >= familyGroupCount)
            return "Environment family mapping is invalid";
    }

    // Six impulses per group, here three focal modes times two channels: 8 x 4096 x 6 = 196608
    // floats.
    if (! readFloatBlock (in, familyCentres, familyGroupCount * impulseLength * impulsesPerState)
        || ! allFinite (familyCentres))
        return "Environment family centre payload is invalid";

    if (! readName (in, "pan_residuals", message))
        return message;

    // The residuals have no group dimension; one set of 24 impulses, 98304 floats, serves every
    // family.
    if (! readFloatBlock (in, panResiduals, impulseLength * panResidualImpulses) || ! allFinite (panResiduals))
        return "Environment Pan residual payload is invalid";

    // Leftover data means the layout differs from the one just read, so the load fails even though
    // each block passed.
    if (! isAtEnd (in))
        return "Environment model has trailing bytes";

    ready = true;
    return {};
}
