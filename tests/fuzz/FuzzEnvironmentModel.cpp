#include "FuzzCheck.h"
#include "ModelFileWriters.h"
#include "PrefixedInput.h"
#include "models/VeyraEnvironmentModel.h"

#include <cstdint>

// The input's first byte picks a valid prefix (see PrefixedInput), so that short inputs
// reach the later banks, the family centres and the pan residuals.
namespace
{
constexpr auto at = ModelFileWriters::EnvironmentFileLayout::offsetsFor (1, 1, 1);

const juce::MemoryBlock& validFile()
{
    static const auto file = ModelFileWriters::writeEnvironmentModel (ModelFileWriters::makeValidEnvironmentModel (1));
    return file;
}

const std::vector<size_t> sectionStarts { at.bank[1], at.bank[2], at.familyName, at.residualName, at.fileSize };
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    validFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // One model for the whole run: every load also starts over whatever the last one left.
    static VeyraEnvironmentModel model;

    PrefixedInput stream (validFile(), sectionStarts, data, size);
    const auto message = model.loadFromStream (stream);

    LUMIVOX_FUZZ_CHECK (message.isEmpty() == model.ready);

    if (model.ready)
    {
        for (const auto& bank : model.banks)
        {
            LUMIVOX_FUZZ_CHECK (bank.uniqueCount >= 1 && bank.uniqueCount <= 16);
            LUMIVOX_FUZZ_CHECK (bank.payload.size() == (size_t) bank.uniqueCount * 6u * (size_t) model.impulseLength);
            for (auto label : bank.labels)
                LUMIVOX_FUZZ_CHECK (label >= 0 && label < bank.uniqueCount);
        }
        for (auto group : model.familyMap)
            LUMIVOX_FUZZ_CHECK (group >= 0 && group < model.familyGroupCount);
        LUMIVOX_FUZZ_CHECK (model.familyCentres.size() == 8u * 6u * (size_t) model.impulseLength);
        LUMIVOX_FUZZ_CHECK (model.panResiduals.size() == 24u * (size_t) model.impulseLength);
    }
    return 0;
}
