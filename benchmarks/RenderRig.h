#pragma once

#include "processor/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

/** Processors prepared from the model files for benchmarking, and the rig that runs one
    beside three bare convolution engines holding the kernels it convolves with.

    Everything here runs on the benchmark's main thread, which is also JUCE's message
    thread; no message loop runs, so the processor's builder only runs when called directly.
*/
namespace RenderRig
{
struct Settings
{
    int focal = 0;       // 0 Wide, 1 Medium, 2 Tight, 3 Close-Up
    int environment = 3; // Courtyard
    float pan = 0.35f;   // right of centre, so the echo channels are crossed
    float depth = 0.3f;
    float delayTime = 0.3f; // 45 ms
    float delayLevel = 0.5f;
    bool wetSend = true;
    bool sendToReverb = true;
};

constexpr double sampleRate = 48000.0;

/** Deterministic values in [-0.5, 0.5). */
std::vector<float> noise (size_t count, uint32_t seed);

/** A processor with the "Reverb Send" bus enabled, the settings applied and prepareToPlay
    run: the three model files are read from where the plug-in looks for them. */
std::unique_ptr<OstrelAudioProcessor> makePreparedProcessor (const Settings& settings, int blockSize);

/** Empty when the processor loaded all three models, else why not. */
std::string modelProblem (const OstrelAudioProcessor& processor);

/** The kernels the processor's idle engines hold for the settings, built from its own models:
    echo, spatial (focal), environment. The environment-adapted spatial kernel of Medium,
    Tight and Close-Up is built inside the processor where a benchmark cannot reach it; its
    stand-in is the family centre kernel it is adapted from, of the same length. */
struct Kernels
{
    std::array<juce::AudioBuffer<float>, 3> buffers;
};
Kernels kernelsFor (const OstrelAudioProcessor& processor, const Settings& settings);

/** A prepared processor and a reference of three bare engines (echo, focal, environment)
    that run the same convolutions without the render path around them. The constructor
    pre-rolls both on the same input for a few seconds, so that every kernel is installed
    and no transition is under way, and records how far the processor's output strays from
    the reference's mixed the way the render path mixes it. */
class Rig
{
public:
    Rig (const Settings& settings, int blockSize);
    ~Rig();

    /** One host block through processBlock: the input is copied into channel 0 first. */
    void renderProcessorBlock();

    /** One host block of digital silence through processBlock. */
    void renderSilentProcessorBlock();

    /** The same block through the three reference engines, each from the unchanged input
        into its own output, with no copy, mix or gain around it. */
    void renderReferenceBlock();

    int getBlockSize() const noexcept { return blockSize; }

    /** One line per finding of the pre-roll: kernel lengths and levels, output levels and
        the deviation from the reference. */
    std::string describe() const;

    /** Empty when the rig is fit to be timed, else why not: a model file that did not load
        (the render path would pass the dry signal) or a pre-roll without sound on the main
        or the send output (the kernels are silent). */
    std::string problem() const;

private:
    const float* nextInput (int& position) const noexcept;
    void preRoll (double seconds);

    Settings settings;
    int blockSize;
    std::unique_ptr<OstrelAudioProcessor> processor;
    juce::AudioBuffer<float> hostBuffer;
    juce::MidiBuffer midi;

    juce::dsp::ConvolutionMessageQueue referenceQueue;
    std::array<std::unique_ptr<juce::dsp::Convolution>, 3> referenceEngines;
    std::array<juce::AudioBuffer<float>, 3> referenceOutputs;
    std::array<int, 3> kernelLengths {};
    std::array<float, 3> kernelLevels {};

    std::vector<float> input;
    int processorPosition = 0;
    int referencePosition = 0;

    std::array<int, 3> installedLengths {};
    float mainLevel = 0.0f, sendLevel = 0.0f;
    float mainDeviation = 0.0f, sendDeviation = 0.0f;
    bool soundOnMain = false, soundOnSend = false;
    std::string modelsMessage;
};
} // namespace RenderRig
