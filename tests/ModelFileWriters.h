/*
 * Builds byte images of three binary model formats in memory and lets tests read or patch single
 * fields in them. A model object passes through a ByteWriter, which appends 32-bit little-endian
 * values and fixed-width text fields in file order and hands back a block of just the bytes
 * written. The layout constants restate that order as arithmetic, so the makers' sizes, the order
 * of the write calls and the offsets must change together. Bulk samples come from seeded noise, so
 * the same calls give the same image on each run.
 */
#pragma once

#include "models/VeyraDelayModel.h"
#include "models/VeyraEnvironmentModel.h"
#include "models/VeyraFocalModel.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

/** Writers of the three model file formats, for tests.

    Each format has a maker of a valid model object (deterministic values that pass every
    check of the loader) and a writer that turns a model object into the file's bytes. To
    get a file with chosen values, make the valid model, change what the test needs and write
    it. The writer writes counts from the vectors' sizes, so it can also produce files with
    wrong counts. The ...FileLayout namespaces give byte offsets for tests that corrupt a
    valid image in place (putInt / putFloat / putBytes).
*/
namespace ModelFileWriters
{
//============================================================================== byte helpers
inline void putBytes (juce::MemoryBlock& block, size_t offset, const void* bytes, size_t size)
{
    // jassert acts in debug builds only, so the caller must keep the range inside the block.
    // Patching overwrites in place and does not grow the image.
    jassert (offset + size <= block.getSize());
    std::memcpy (static_cast<char*> (block.getData()) + offset, bytes, size);
}

inline void putInt (juce::MemoryBlock& block, size_t offset, int32_t value)
{
    // The formats store little-endian integers, so the bytes are swapped on big-endian hosts
    // before the raw copy.
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((uint32_t) value);
    putBytes (block, offset, &littleEndian, 4);
}

inline void putFloat (juce::MemoryBlock& block, size_t offset, float value)
{
    // The bit pattern is copied, not converted to an integer value, so 1.0f is stored as
    // 0x3F800000 and a test can also plant a NaN or an infinity. memcpy avoids the undefined
    // behaviour of a pointer cast between the types.
    uint32_t bits;
    std::memcpy (&bits, &value, 4);
    putInt (block, offset, (int32_t) bits);
}

inline float getFloat (const juce::MemoryBlock& block, size_t offset)
{
    // Reverses putFloat: raw bytes, then host byte order, then float. The four bytes from offset
    // on must lie inside the block.
    uint32_t bits;
    std::memcpy (&bits, static_cast<const char*> (block.getData()) + offset, 4);
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    float value;
    std::memcpy (&value, &bits, 4);
    return value;
}

// Appends fields in call order to a block it owns. It adds no counts, tags or padding between
// calls, so each write function must emit these itself in the order the layout constants assume.
class ByteWriter
{
public:
    // The expected size only reserves memory up front. A model with larger vectors still works
    // because the stream grows the block, and one with smaller vectors gives a shorter image.
    explicit ByteWriter (size_t expectedSize) { block.ensureSize (expectedSize); }

    void writeInt (int32_t value) { out.writeInt (value); }
    void writeFloat (float value) { out.writeFloat (value); }

    // Only the values are written, without a length in front; the caller writes the count
    // separately, which is how the two can be made to disagree.
    void writeFloats (const std::vector<float>& values)
    {
        for (auto v : values)
            out.writeFloat (v);
    }

    /** The text's bytes in a field of fieldSize bytes, NUL-padded (none when it fills it). */
    void writeField (const char* text, size_t fieldSize)
    {
        // The zero-filled buffer supplies the padding: "wide2d" in 8 bytes gets two NULs. A text
        // longer than the field is cut to fieldSize bytes.
        std::vector<char> field (fieldSize, '\0');
        std::memcpy (field.data(), text, std::min (std::strlen (text), fieldSize));
        out.write (field.data(), fieldSize);
    }

    juce::MemoryBlock finish()
    {
        // The returned block is a copy of getDataSize() bytes, so reserved but unwritten capacity
        // does not reach the image.
        out.flush();
        return { block.getData(), out.getDataSize() };
    }

private:
    // Must stay declared before the stream, because members are initialised in declaration order
    // and the stream is bound to this block.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out { block, false };
};

/** Deterministic values in [-amplitude, amplitude]: a small linear congruential generator. */
inline void fillNoise (std::vector<float>& values, size_t count, uint32_t seed, float amplitude = 0.25f)
{
    // Resizes first, so earlier contents and size do not matter. Giving each array its own seed
    // keeps the arrays different from one another.
    values.resize (count);
    auto state = seed * 2654435761u + 1u;
    for (auto& v : values)
    {
        // Unsigned overflow wraps by definition, which makes the sequence the same on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly. Dividing by 2^24 gives [0, 1), then scaling and
        // shifting gives [-1, 1): a state whose top bits are 0 yields -amplitude, and 2^23 yields
        // 0.
        v = amplitude * ((float) (state >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
    }
}

// Nine values from 0 to 1 step by 0.125. count must be at least 1, because back() on an empty
// vector is undefined.
inline std::vector<float> evenlySpaced (int count, float first, float last)
{
    std::vector<float> values ((size_t) count);
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = count == 1 ? first : first + (last - first) * (float) i / (float) (count - 1);
    // Sets the end point exactly, so rounding in the interpolation cannot leave it slightly off.
    values.back() = last;
    return values;
}

//============================================================================== runtime
namespace RuntimeFileLayout
{
// The 24 bytes are an 8-byte name and four integers; then come one float per position and two
// channels of length floats per position. For 2 positions of 24000 samples: 24 + 8 + 384000 =
// 384032 bytes.
constexpr size_t familyRecordSize (size_t positions, size_t length) { return 24 + 4 * positions + 8 * positions * length; }

// Within a family record.
constexpr size_t recordName = 0, recordPositions = 8, recordChannels = 12, recordLength = 16,
                 recordSide = 20, recordCoordinates = 24;
// The samples start after the coordinates, so their offset depends on the position count: 24 + 4 *
// 2 = 32 for a two-position record.
constexpr size_t recordImpulses (size_t positions) { return recordCoordinates + 4 * positions; }

constexpr size_t magic = 0, version = 8, familyCount = 12;
// Each record starts where the previous one ends, the first after the 16-byte file header. The
// position counts and lengths repeat those in makeValidFocalModel; if a model's sizes are changed,
// the offsets after that record no longer apply to its image.
constexpr size_t family[3] { 16,
                             16 + familyRecordSize (193, 2067),
                             16 + familyRecordSize (193, 2067) + familyRecordSize (194, 1197) };
constexpr size_t wideTag = family[2] + familyRecordSize (193, 256);
// The 36 bytes are nine float coordinates on each axis.
constexpr size_t widePanCount = wideTag + 8, wideDepthCount = wideTag + 12, wideChannelCount = wideTag + 16,
                 wideLength = wideTag + 20, widePanCoordinates = wideTag + 24, wideDepthCoordinates = widePanCoordinates + 36,
                 wideImpulses = wideDepthCoordinates + 36;
// 162 is 9 pan positions * 9 depth positions * 2 channels, each with 24000 floats of 4 bytes.
constexpr size_t phaseTag = wideImpulses + 4ull * 24000 * 162;
constexpr size_t phaseRowCount = phaseTag + 8, phaseLength = phaseTag + 12, phaseCentre = phaseTag + 16,
                 phaseCoordinates = phaseTag + 20, phaseRows = phaseCoordinates + 4 * 119;
constexpr size_t depthZeroTag = phaseRows + 4ull * 119 * 1024;
constexpr size_t depthZeroCount = depthZeroTag + 8;
// These two use the same record format as the main families, after an 8-byte tag and a 4-byte
// count.
constexpr size_t depthZeroFamily[2] { depthZeroTag + 12, depthZeroTag + 12 + familyRecordSize (2, 24000) };
constexpr size_t fileSize = depthZeroFamily[1] + familyRecordSize (2, 24000);
} // namespace RuntimeFileLayout

inline VeyraFocalModel::Family makeFamily (const char* name, std::vector<float> coordinates, int length, bool upperPanSide, uint32_t seed)
{
    VeyraFocalModel::Family family;
    family.name = name;
    family.length = length;
    family.upperPanSide = upperPanSide;
    // The sample count is read from coordinates before the vector is moved into the family; after
    // the move its size could no longer be relied on.
    fillNoise (family.impulses, coordinates.size() * 2 * (size_t) length, seed);
    family.coordinates = std::move (coordinates);
    return family;
}

inline VeyraFocalModel makeValidFocalModel()
{
    VeyraFocalModel model;
    // Sizes here must match the arguments of familyRecordSize in RuntimeFileLayout.
    model.families[0] = makeFamily ("medium", evenlySpaced (193, 0.0f, 0.5f), 2067, false, 1);
    model.families[1] = makeFamily ("tight", evenlySpaced (194, 0.0f, 0.5f), 1197, true, 2);
    model.families[2] = makeFamily ("close", evenlySpaced (193, 0.0f, 0.5f), 256, false, 3);
    model.depthZeroFamilies[0] = makeFamily ("tight", { 0.0f, 0.25f }, 24000, false, 4);
    model.depthZeroFamilies[1] = makeFamily ("close", { 0.0f, 0.25f }, 24000, false, 5);

    model.wideLength = 24000;
    model.widePanCoordinates = evenlySpaced (9, 0.0f, 1.0f);
    model.wideDepthCoordinates = evenlySpaced (9, 0.0f, 1.0f);
    fillNoise (model.wideImpulses, 9 * 9 * 2 * 24000, 6);

    model.phaseLength = 1024;
    model.phaseCentreDepth = 0.46875f;
    model.phaseCoordinates = evenlySpaced (119, 0.0f, 0.5f);
    fillNoise (model.phaseImpulses, 119 * 1024, 7);
    return model;
}

inline void writeFamily (ByteWriter& writer, const VeyraFocalModel::Family& family)
{
    // The channel count is the constant 2 and the length comes from the field, not from the size
    // of impulses. Changing length alone therefore gives a header that disagrees with the samples
    // that follow.
    writer.writeField (family.name.toRawUTF8(), 8);
    writer.writeInt ((int32_t) family.coordinates.size());
    writer.writeInt (2);
    writer.writeInt (family.length);
    writer.writeInt (family.upperPanSide ? 1 : 0);
    writer.writeFloats (family.coordinates);
    writer.writeFloats (family.impulses);
}

inline juce::MemoryBlock writeFocalModel (const VeyraFocalModel& model)
{
    ByteWriter writer (RuntimeFileLayout::fileSize);
    writer.writeField ("VYRRV30", 8);
    writer.writeInt (30);
    writer.writeInt ((int32_t) model.families.size());
    for (const auto& family : model.families)
        writeFamily (writer, family);

    // The wide block holds both axis counts, channels and length before any coordinates, unlike a
    // family record with its single position count.
    writer.writeField ("wide2d", 8);
    writer.writeInt ((int32_t) model.widePanCoordinates.size());
    writer.writeInt ((int32_t) model.wideDepthCoordinates.size());
    writer.writeInt (2);
    writer.writeInt (model.wideLength);
    writer.writeFloats (model.widePanCoordinates);
    writer.writeFloats (model.wideDepthCoordinates);
    writer.writeFloats (model.wideImpulses);

    writer.writeField ("phasewd", 8);
    writer.writeInt ((int32_t) model.phaseCoordinates.size());
    writer.writeInt (model.phaseLength);
    // The one float among the header integers; it takes 4 bytes as well, so the coordinates start
    // 20 bytes after the tag.
    writer.writeFloat (model.phaseCentreDepth);
    writer.writeFloats (model.phaseCoordinates);
    writer.writeFloats (model.phaseImpulses);

    writer.writeField ("depth0", 8);
    writer.writeInt ((int32_t) model.depthZeroFamilies.size());
    for (const auto& family : model.depthZeroFamilies)
        writeFamily (writer, family);

    return writer.finish();
}

//============================================================================== delay
namespace DelayFileLayout
{
// The variable parts follow from their counts: 7 thresholds from 44 end at 72, and 67 kernel
// values from there end at 340. An anchor takes 16 bytes plus two channels of 52, which is 120.
constexpr size_t magic = 0, version = 8, anchorCount = 12, kernelLength = 16, impulseLength = 20, tapOffset = 24,
                 kernelCentre = 28, maxEvents = 32, branchCount = 36, thirdEventFadeStart = 40,
                 branchThresholds = 44, tapKernel = 72, anchors = 340, anchorSize = 120;
constexpr size_t anchor (size_t index) { return anchors + index * anchorSize; }

// Within an anchor record.
constexpr size_t anchorCoordinate = 0, anchorTimeMs = 4, anchorBranch = 8, anchorEventCount = 12;
constexpr size_t channelEnergy (size_t channel) { return 16 + channel * 52; }
// index counts floats across the channel's three events, four per event, so it runs from 0 to 11.
// The second event of channel 1 starts at index 4: 68 + 4 + 16 = byte 88 of the anchor.
constexpr size_t eventReal (size_t channel, size_t index) { return channelEnergy (channel) + 4 + 4 * index; }

constexpr size_t fileSize = anchor (29);
} // namespace DelayFileLayout

inline VeyraDelayModel makeValidDelayModel()
{
    VeyraDelayModel model;
    model.impulseLength = 17800;
    model.tapOffset = 0;
    model.kernelCentre = 3;
    model.thirdEventFadeStart = 0.6f;
    model.branchThresholds = { 15.0f, 30.0f, 60.0f, 90.0f, 140.0f, 200.0f, 280.0f };

    // A short band-pass click whose samples cancel exactly.
    model.tapKernel.assign (67, 0.0f);
    // The values sum to zero and the peak at index 3 agrees with kernelCentre.
    model.tapKernel[2] = -0.25f;
    model.tapKernel[3] = 0.5f;
    model.tapKernel[4] = -0.25f;

    model.anchors.resize (29);
    for (size_t i = 0; i < model.anchors.size(); ++i)
    {
        auto& anchor = model.anchors[i];
        anchor.coordinate = (float) i / 28.0f;
        // Squaring packs the anchors closely at short times: the first is at 0 ms, the eighth
        // (coordinate 0.25) at 31.25 ms and the last at 500 ms.
        anchor.timeMs = 500.0f * anchor.coordinate * anchor.coordinate;

        anchor.branch = 0;
        // The branch is the number of thresholds at or below the time, so a time equal to a
        // threshold belongs to the upper branch. 31.25 ms passes 15 and 30 and gives branch 2; 500
        // ms passes all seven and gives 7, where the bound check stops the loop before it indexes
        // past the array.
        while (anchor.branch < 7 && anchor.timeMs >= model.branchThresholds[(size_t) anchor.branch])
            ++anchor.branch;

        // Alternating counts put both two-event and three-event anchors in the model.
        anchor.eventCount = i % 2 == 0 ? 2 : 3;

        for (int c = 0; c < 2; ++c)
        {
            auto& channel = anchor.channels[c];
            channel.energy = 0.5f + 0.1f * (float) c;
            // All three events get values even when eventCount is 2, because the record has a
            // fixed size and the writer emits all of them.
            for (int e = 0; e < 3; ++e)
            {
                // Times rise with the event index and differ by channel: at anchor 0 they are 0,
                // 120 and 240 for channel 0, and 3, 123 and 243 for channel 1.
                const auto time = anchor.timeMs * 48.0f + 120.0f * (float) e + 3.0f * (float) c;
                channel.events[e] = { time, 0.5f / (float) (e + 1), time + 7.0f, -0.2f / (float) (e + 1) };
            }
        }
    }
    return model;
}

inline juce::MemoryBlock writeDelayModel (const VeyraDelayModel& model)
{
    ByteWriter writer (DelayFileLayout::fileSize);
    writer.writeField ("VYRDV04", 8);
    writer.writeInt (4);
    writer.writeInt ((int32_t) model.anchors.size());
    writer.writeInt ((int32_t) model.tapKernel.size());
    writer.writeInt (model.impulseLength);
    writer.writeInt (model.tapOffset);
    writer.writeInt (model.kernelCentre);
    // The event capacity of a channel, a constant that stays the same whatever the anchors' own
    // event counts.
    writer.writeInt (3);
    writer.writeInt ((int32_t) model.branchThresholds.size());
    writer.writeFloat (model.thirdEventFadeStart);
    writer.writeFloats (model.branchThresholds);
    writer.writeFloats (model.tapKernel);

    for (const auto& anchor : model.anchors)
    {
        writer.writeFloat (anchor.coordinate);
        writer.writeFloat (anchor.timeMs);
        writer.writeInt (anchor.branch);
        writer.writeInt (anchor.eventCount);
        for (const auto& channel : anchor.channels)
        {
            writer.writeFloat (channel.energy);
            // The field order within an event is what eventReal's index relies on: time and gain
            // of the first part, then of the second.
            for (const auto& event : channel.events)
                for (auto v : { event.firstTime, event.firstGain, event.secondTime, event.secondGain })
                    writer.writeFloat (v);
        }
    }
    return writer.finish();
}

//============================================================================== environment
namespace EnvironmentFileLayout
{
// One state is 3 * 2 responses of 4096 floats, 98304 bytes.
constexpr size_t stateSize = 4ull * 3 * 2 * 4096;
// A 16-byte name, the unique-state count and 16 integer labels, 84 bytes in all, which is also
// bankPayload.
constexpr size_t bankHeaderSize = 16 + 4 + 64;

constexpr size_t magic = 0, version = 8, slotCount = 12, bankCount = 16, depthAnchorCount = 20,
                 residualAnchorCount = 24, impulseLength = 28, depthAnchors = 32, residualAnchors = 44, banks = 60;

// Within a bank record.
constexpr size_t bankName = 0, bankUniqueCount = 16, bankLabels = 20, bankPayload = 84;

/** Offsets that follow the banks depend on the banks' unique-state counts. */
struct Offsets
{
    size_t bank[3];
    size_t familyName, familyGroupCount, familyMap, familyCentres, residualName, panResiduals, fileSize;
};

// Pass the unique counts of the model that was written, none negative. With one state per bank,
// the second bank starts at 60 + 84 + 98304 = 98448. The family centres are taken as 8 states, so
// a model with another number of them shifts the offsets after them.
constexpr Offsets offsetsFor (int unique0, int unique1, int unique2)
{
    Offsets o {};
    o.bank[0] = banks;
    o.bank[1] = o.bank[0] + bankHeaderSize + (size_t) unique0 * stateSize;
    o.bank[2] = o.bank[1] + bankHeaderSize + (size_t) unique1 * stateSize;
    o.familyName = o.bank[2] + bankHeaderSize + (size_t) unique2 * stateSize;
    o.familyGroupCount = o.familyName + 16;
    o.familyMap = o.familyGroupCount + 4;
    o.familyCentres = o.familyMap + 64;
    o.residualName = o.familyCentres + 8 * stateSize;
    o.panResiduals = o.residualName + 16;
    o.fileSize = o.panResiduals + 4ull * 3 * 4 * 2 * 4096;
    return o;
}
} // namespace EnvironmentFileLayout

// uniqueCountPerBank must be at least 1, because the labels are taken modulo it.
inline VeyraEnvironmentModel makeValidEnvironmentModel (int uniqueCountPerBank = 1)
{
    VeyraEnvironmentModel model;
    model.impulseLength = 4096;
    model.depthAnchors = { 0.25f, 0.5f, 0.75f };
    model.residualAnchors = { 0.0f, 0.25f, 0.375f, 0.5f };

    for (size_t b = 0; b < model.banks.size(); ++b)
    {
        auto& bank = model.banks[b];
        bank.uniqueCount = uniqueCountPerBank;
        // Labels cycle through the stored states and stay below uniqueCount: with 3 states the
        // slots read 0, 1, 2, 0, 1 and so on.
        for (size_t slot = 0; slot < bank.labels.size(); ++slot)
            bank.labels[slot] = (int32_t) slot % uniqueCountPerBank;
        // Six responses of 4096 samples per state, the same product as stateSize without its 4
        // bytes per float.
        fillNoise (bank.payload, (size_t) uniqueCountPerBank * 6 * 4096, 10 + (uint32_t) b);
    }

    model.familyGroupCount = 8;
    for (size_t slot = 0; slot < model.familyMap.size(); ++slot)
        model.familyMap[slot] = (int32_t) slot % 8;
    fillNoise (model.familyCentres, 8 * 6 * 4096, 20);
    // 24 responses match the 3 * 4 * 2 in offsetsFor.
    fillNoise (model.panResiduals, 24 * 4096, 21, 0.05f);
    return model;
}

inline juce::MemoryBlock writeEnvironmentModel (const VeyraEnvironmentModel& model)
{
    // Matched to model.banks by index, so the order here fixes which name each bank gets in the
    // file.
    static constexpr const char* bankNames[] { "wide_main", "aux_wet_on", "aux_wet_off" };

    ByteWriter writer (EnvironmentFileLayout::offsetsFor (model.banks[0].uniqueCount,
                                                          model.banks[1].uniqueCount,
                                                          model.banks[2].uniqueCount)
                           .fileSize);
    writer.writeField ("VYREV02", 8);
    // Version, slot count, bank count and the two anchor counts are constants here, so a file with
    // other values needs putInt on the finished image.
    for (auto v : { 2, 16, 3, 3, 4 })
        writer.writeInt (v);
    writer.writeInt (model.impulseLength);
    for (auto v : model.depthAnchors)
        writer.writeFloat (v);
    for (auto v : model.residualAnchors)
        writer.writeFloat (v);

    for (size_t b = 0; b < model.banks.size(); ++b)
    {
        const auto& bank = model.banks[b];
        writer.writeField (bankNames[b], 16);
        // The count comes from the field, not from the payload's size, so a test can make them
        // disagree. The size estimate above uses the same field.
        writer.writeInt (bank.uniqueCount);
        for (auto label : bank.labels)
            writer.writeInt (label);
        writer.writeFloats (bank.payload);
    }

    writer.writeField ("family_centres", 16);
    writer.writeInt (model.familyGroupCount);
    // The map is written between the group count and the centres, without a count of its own;
    // offsetsFor reserves 64 bytes for it.
    for (auto group : model.familyMap)
        writer.writeInt (group);
    writer.writeFloats (model.familyCentres);

    // The last block has only a name in front of its samples, with no count or length.
    writer.writeField ("pan_residuals", 16);
    writer.writeFloats (model.panResiduals);
    return writer.finish();
}
} // namespace ModelFileWriters
