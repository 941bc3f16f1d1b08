#include "FuzzCheck.h"
#include "ModelFileWriters.h"
#include "PrefixedInput.h"
#include "models/VeyraFocalModel.h"

#include <cstdint>

// The input's first byte picks a valid prefix (see PrefixedInput): without it the fuzzer
// could never get past the 3 MB first family record.
namespace
{
const juce::MemoryBlock& validFile()
{
    static const auto file = ModelFileWriters::writeFocalModel (ModelFileWriters::makeValidFocalModel());
    return file;
}

const std::vector<size_t> sectionStarts {
    ModelFileWriters::RuntimeFileLayout::family[1],
    ModelFileWriters::RuntimeFileLayout::family[2],
    ModelFileWriters::RuntimeFileLayout::wideTag,
    ModelFileWriters::RuntimeFileLayout::phaseTag,
    ModelFileWriters::RuntimeFileLayout::depthZeroTag,
    ModelFileWriters::RuntimeFileLayout::depthZeroFamily[1],
    ModelFileWriters::RuntimeFileLayout::fileSize,
};

bool familyIsConsistent (const VeyraFocalModel::Family& family)
{
    return family.length > 0 && family.impulses.size() == family.coordinates.size() * 2 * (size_t) family.length;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    validFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // One model for the whole run: every load also starts over whatever the last one left.
    static VeyraFocalModel model;

    PrefixedInput stream (validFile(), sectionStarts, data, size);
    const auto message = model.loadFromStream (stream);

    LUMIVOX_FUZZ_CHECK (message.isEmpty() == model.ready);

    if (model.ready)
    {
        LUMIVOX_FUZZ_CHECK (stream.getTotalLength() == (juce::int64) ModelFileWriters::RuntimeFileLayout::fileSize);
        for (const auto& family : model.families)
            LUMIVOX_FUZZ_CHECK (familyIsConsistent (family));
        for (const auto& family : model.depthZeroFamilies)
            LUMIVOX_FUZZ_CHECK (familyIsConsistent (family) && family.coordinates.size() == 2);
        LUMIVOX_FUZZ_CHECK (model.wideImpulses.size() == 9u * 9u * 2u * (size_t) model.wideLength);
        LUMIVOX_FUZZ_CHECK (model.phaseImpulses.size() == model.phaseCoordinates.size() * (size_t) model.phaseLength);
    }
    return 0;
}
