#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The runtime (focal) model: measured stereo impulses from which the spatial kernel of
    every focal mode is synthesised.

    Threads: loadFromFile / loadFromStream write the model and run only in prepareToPlay.
    The synthesis members are const, allocate their result and may run concurrently on the
    message thread or an offline render thread, but never while a load runs.
*/
class VeyraFocalModel
{
public:
    enum Focal
    {
        wide = 0,
        medium = 1,
        tight = 2,
        closeUp = 3
    };

    struct Family
    {
        juce::String name;
        std::vector<float> coordinates;
        /** coordinates x 2 channels x length; position k channel c starts at (2k + c) x length. */
        std::vector<float> impulses;
        int length = 0;
        bool upperPanSide = false;
    };

    std::array<Family, 3> families;
    std::array<Family, 2> depthZeroFamilies;
    std::vector<float> widePanCoordinates;
    std::vector<float> wideDepthCoordinates;
    /** 9 x 9 grid x 2 channels x wideLength; (pan p, depth d, channel c) starts at ((d x 9 + p) x 2 + c) x wideLength. */
    std::vector<float> wideImpulses;
    int wideLength = 0;
    std::vector<float> phaseCoordinates;
    std::vector<float> phaseImpulses;
    int phaseLength = 0;
    float phaseCentreDepth = 0.0f;
    bool ready = false;

    static constexpr const char* fileName = "veyra_runtime_v30.bin";

    /** Reads the runtime model file. Returns an empty string on success, else the message of
        the first failed check; ready is set only on success. Never throws for bad content. */
    juce::String loadFromFile (const juce::File& file);
    juce::String loadFromStream (juce::InputStream& stream);

    juce::AudioBuffer<float> makeImpulse (Focal focal, float pan, float depth) const;
    juce::AudioBuffer<float> makeMeasuredImpulse (const Family& family, float pan) const;
    juce::AudioBuffer<float> makeWideImpulse (float pan, float depth) const;
};

/** Lower-bound interval search over strictly increasing coordinates, with an exact-hit
    tolerance of 5e-8 and clamping to the first or last position outside the range. */
struct VeyraInterval
{
    int lo = 0;
    int hi = 0;
    float t = 0.0f;
};

VeyraInterval findVeyraInterval (const float* coordinates, int count, float value) noexcept;
