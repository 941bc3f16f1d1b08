#include "FuzzCheck.h"
#include "processor/PluginProcessor.h"

#include <climits>
#include <cstdint>

namespace
{
/** Created once per process: the processor starts threads and builds engines, far too slow
    to repeat per input. Never destroyed; the fuzzer exits without unwinding. */
struct StateFixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    OstrelAudioProcessor processor;
};

StateFixture& fixture()
{
    static auto* instance = new StateFixture();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return 0;

    auto& processor = fixture().processor;
    processor.setStateInformation (data, (int) size);

    // Whatever was accepted, what the processor now saves must read back unchanged.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    LUMIVOX_FUZZ_CHECK (saved.getSize() > 8);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    processor.getStateInformation (savedAgain);
    LUMIVOX_FUZZ_CHECK (saved == savedAgain);
    return 0;
}
