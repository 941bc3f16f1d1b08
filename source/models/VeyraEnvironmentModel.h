#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** An environment index as it renders: anything outside 0..14 (the reserved choice 15
    included) renders as "Off". */
inline int renderedEnvironmentIndex (int index) noexcept
{
    return (index >= 0 && index < 15) ? index : 0;
}

/** The environment model: early reflections of the fourteen environments in three banks at
    three depths, plus the family centres and pan residuals of the environment-adapted
    focal kernel.

    Threads: loadFromFile / loadFromStream run only in prepareToPlay. makeImpulse is const,
    allocates its result and runs on the message thread or an offline render thread.
*/
class VeyraEnvironmentModel
{
public:
    enum Output
    {
        wideMain = 0,
        auxWetOn = 1,
        auxWetOff = 2
    };

    struct Bank
    {
        std::array<int32_t, 16> labels {};
        int32_t uniqueCount = 0;
        /** uniqueCount x 3 depth anchors x 2 channels x impulseLength. */
        std::vector<float> payload;
    };

    std::array<float, 3> depthAnchors {};
    std::array<float, 4> residualAnchors {};
    std::array<Bank, 3> banks;
    std::array<int32_t, 16> familyMap {};
    int32_t familyGroupCount = 0;
    /** 8 groups x 3 focal modes (Medium, Tight, Close-Up) x 2 channels x impulseLength. */
    std::vector<float> familyCentres;
    /** 3 focal modes x 4 residual anchors x 2 channels x impulseLength. */
    std::vector<float> panResiduals;
    int32_t impulseLength = 0;
    bool ready = false;

    static constexpr const char* fileName = "veyra_environment_v2.bin";

    juce::String loadFromFile (const juce::File& file);
    juce::String loadFromStream (juce::InputStream& stream);

    /** Stereo impulse of impulseLength samples for one bank, environment slot and depth;
        silent when the model is not ready or the slot lies outside 0..15. */
    juce::AudioBuffer<float> makeImpulse (Output output, int environment, float depth) const;
};
