#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The delay (main echo) model: branch thresholds, one tap kernel and 29 measured echo
    states from which the echo impulse is synthesised.

    Threads: loadFromFile / loadFromStream run only in prepareToPlay. makeImpulse is const,
    allocates its result and runs on the message thread or an offline render thread.
*/
class VeyraDelayModel
{
public:
    struct Anchor
    {
        struct Event
        {
            float firstTime = 0.0f;
            float firstGain = 0.0f;
            float secondTime = 0.0f;
            float secondGain = 0.0f;
        };

        struct Channel
        {
            float energy = 0.0f;
            Event events[3];
        };

        float coordinate = 0.0f;
        float timeMs = 0.0f;
        int32_t branch = 0;
        int32_t eventCount = 0;
        Channel channels[2];
    };

    static_assert (sizeof (Anchor) == 120, "an anchor is 120 bytes in the file and in memory");

    std::vector<float> branchThresholds;
    std::vector<float> tapKernel;
    std::vector<Anchor> anchors;
    int impulseLength = 0;
    int tapOffset = 0;
    int kernelCentre = 0;
    float thirdEventFadeStart = 0.0f;
    bool ready = false;

    static constexpr const char* fileName = "veyra_delay_v4.bin";

    juce::String loadFromFile (const juce::File& file);
    juce::String loadFromStream (juce::InputStream& stream);

    /** Stereo echo impulse of impulseLength samples for a normalised delay time; silent when
        the model is not ready, the time is not above 0 or its branch has no anchors. */
    juce::AudioBuffer<float> makeImpulse (float delayTime) const;
};
