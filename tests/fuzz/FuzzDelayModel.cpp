/*
 * Feeds the raw input to the delay model's loader as a whole file, then checks that the ready flag
 * agrees with an empty message and that a ready model keeps its fixed sizes and ranges.
 */
#include "FuzzCheck.h"
#include "models/VeyraDelayModel.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // One model for the whole run: every load also starts over whatever the last one left.
    static VeyraDelayModel model;

    juce::MemoryInputStream stream (data, size, false);
    const auto message = model.loadFromStream (stream);

    LUMIVOX_FUZZ_CHECK (message.isEmpty() == model.ready);

    if (model.ready)
    {
        // Only one length can load, so a cut or padded file must end with a message.
        LUMIVOX_FUZZ_CHECK (size == 3820);
        LUMIVOX_FUZZ_CHECK (model.anchors.size() == 29 && model.tapKernel.size() == 67 && model.branchThresholds.size() == 7);
        for (const auto& anchor : model.anchors)
        {
            LUMIVOX_FUZZ_CHECK (anchor.branch >= 0 && anchor.branch <= 7);
            LUMIVOX_FUZZ_CHECK (anchor.eventCount == 2 || anchor.eventCount == 3);
            for (const auto& channel : anchor.channels)
                LUMIVOX_FUZZ_CHECK (std::isfinite (channel.energy) && channel.energy > 0.0f);
        }
    }
    return 0;
}
