/*
 * Builds a prepared processor and, beside it, three bare convolution engines loaded with kernels
 * computed from that processor's own models. Construction ends with a pre-roll that feeds both
 * sides the same noise in step and compares their last blocks. The findings stay in the rig, where
 * they decide whether it is fit to be timed and fill its printed description. The render calls
 * then continue from the state the pre-roll left, each side with its own read position in the
 * shared input.
 */
#include "RenderRig.h"
#include "models/SpatialKernelBuilder.h"

#include "shared/ParameterIds.h"

#include <cmath>
#include <cstdio>

namespace RenderRig
{
namespace
{
// Takes the value in the parameter's own units and converts it to the 0 to 1 range the host
// interface expects. The id must name an existing parameter, since the pointer is used straight
// after the assertion.
void setParameter (OstrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float rawValue (const OstrelAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    return buffer.getRMSLevel (channel, start, count);
}

// Largest absolute sample over all channels; a buffer without channels gives 0.
float peak (const juce::AudioBuffer<float>& buffer)
{
    float largest = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        largest = juce::jmax (largest, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return largest;
}

float echoGainFor (float level)
{
    const auto g = juce::jlimit (0.0f, 1.0f, level);
    return g <= 0.5f ? g * 0.5f : g * 1.5f - 0.5f;
}

// One second at 48 kHz, after which the input starts over.
constexpr int inputLength = 48000;
} // namespace

std::vector<float> noise (size_t count, uint32_t seed)
{
    std::vector<float> values (count);
    for (auto& v : values)
    {
        // The unsigned arithmetic wraps on purpose. Dropping the low 8 bits discards the least
        // random part and leaves 24 bits, which a float holds exactly: 0 maps to -0.5 and the
        // largest value to just below 0.5.
        seed = seed * 1664525u + 1013904223u;
        v = (float) (seed >> 8) / (float) (1u << 24) - 0.5f;
    }
    return values;
}

std::unique_ptr<OstrelAudioProcessor> makePreparedProcessor (const Settings& settings, int blockSize)
{
    auto processor = std::make_unique<OstrelAudioProcessor>();

    // The second output bus is made stereo before preparation, because the layout sets the channel
    // count that prepareToPlay and the host buffer work with.
    auto layout = processor->getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    const bool sendEnabled = processor->setBusesLayout (layout);
    jassert (sendEnabled);
    juce::ignoreUnused (sendEnabled);

    namespace id = ParameterIds;
    // All parameters are set before prepareToPlay, so that preparation already finds the wanted
    // values.
    setParameter (*processor, id::focal, (float) settings.focal);
    setParameter (*processor, id::environment, (float) settings.environment);
    setParameter (*processor, id::pan, settings.pan);
    setParameter (*processor, id::depth, settings.depth);
    setParameter (*processor, id::delayTime, settings.delayTime);
    setParameter (*processor, id::delayLevel, settings.delayLevel);
    setParameter (*processor, id::wetSend, settings.wetSend ? 1.0f : 0.0f);
    setParameter (*processor, id::sendToReverb, settings.sendToReverb ? 1.0f : 0.0f);

    // prepareToPlay does not store the rate and block size in the base class; this call does, as a
    // host would do first.
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

std::string modelProblem (const OstrelAudioProcessor& processor)
{
    if (processor.isRuntimeModelLoaded() && processor.isDelayModelLoaded() && processor.isEnvironmentModelLoaded())
        return {};
    return processor.getStatusText().toStdString();
}

Kernels kernelsFor (const OstrelAudioProcessor& processor, const Settings& settings)
{
    namespace id = ParameterIds;
    // The parameters hold their values snapped to their steps: build from what they hold.
    const float pan = rawValue (processor, id::pan);
    const float depth = rawValue (processor, id::depth);
    const float delayTime = rawValue (processor, id::delayTime);
    // Out-of-range choices are treated differently: focal 7 is clamped to 3, while environment 15
    // falls back to 0 instead of the nearest valid index.
    const int focal = juce::jlimit (0, 3, settings.focal);
    const int e = (settings.environment >= 0 && settings.environment < 15) ? settings.environment : 0;

    // The order echo, focal, environment is shared by every three-element array of the rig, and
    // preRoll mixes by these indices.
    Kernels k;
    k.buffers[0] = processor.delayModel->makeImpulse (delayTime);

    auto spatial = makeSpatialKernels (*processor.focalModel, *processor.environmentModel, pan, depth, focal, e, settings.wetSend);
    k.buffers[1] = std::move (spatial.spatial);
    k.buffers[2] = std::move (spatial.environment);

    return k;
}

//==============================================================================
Rig::Rig (const Settings& s, int size)
    : settings (s),
      blockSize (size),
      processor (makePreparedProcessor (s, size)),
      input (noise ((size_t) (inputLength + size), 0x2545F491u))
{
    // A model that failed to load does not stop construction. The message is kept, and problem()
    // reports it before anything is timed.
    modelsMessage = modelProblem (*processor);
    // processBlock works in place, so the buffer needs room for whichever is larger, the input or
    // the output channels.
    hostBuffer.setSize (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), blockSize);
    hostBuffer.clear();

    auto kernels = kernelsFor (*processor, settings);

    // The same engine set-up as the processor's: zero latency with a 256-sample head, the
    // kernels queued before prepare, prepared for stereo blocks at the host's size.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    for (size_t k = 0; k < 3; ++k)
    {
        // Length and peak are read now because the buffer is moved into the engine below.
        kernelLengths[k] = kernels.buffers[k].getNumSamples();
        kernelLevels[k] = peak (kernels.buffers[k]);

        // All three engines share one message queue. It is declared before them in the class, so
        // it is destroyed after them.
        referenceEngines[k] = std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 256 }, referenceQueue);
        // Trimming and normalising are off, so that length and level stay those of the kernel and
        // the outputs can be compared directly. The kernel rate equals the session rate, so
        // nothing is resampled.
        referenceEngines[k]->loadImpulseResponse (std::move (kernels.buffers[k]), 48000.0, juce::dsp::Convolution::Stereo::yes,
                                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        referenceEngines[k]->prepare (spec);
        referenceEngines[k]->reset();
        referenceOutputs[k].setSize (2, blockSize);
        referenceOutputs[k].clear();
    }

    // Comes last, since it runs both sides and needs the processor, the input and all engines in
    // place.
    preRoll (3.0);
}

Rig::~Rig() = default;

// Returns a pointer into the input and advances the caller's position. Blocks of 1024 start at 0,
// 1024 and so on up to 47104; the next start, 48128, is past the end and becomes 0. A block may
// start just below inputLength, which is why the input holds one extra block.
const float* Rig::nextInput (int& position) const noexcept
{
    const float* block = input.data() + position;
    position += blockSize;
    if (position >= inputLength)
        position = 0;
    return block;
}

void Rig::renderProcessorBlock()
{
    // The output replaces the input in this buffer, and preRoll reads the last block's result from
    // it.
    hostBuffer.copyFrom (0, 0, nextInput (processorPosition), blockSize);
    processor->processBlock (hostBuffer, midi);
}

void Rig::renderSilentProcessorBlock()
{
    // The read position is left alone, so the next noise block carries on where the previous one
    // stopped.
    hostBuffer.clear();
    processor->processBlock (hostBuffer, midi);
}

void Rig::renderReferenceBlock()
{
    const float* in = nextInput (referencePosition);
    // Both channels point at the same mono block. Processing is non-replacing, so each engine
    // finds the input unchanged.
    const float* channels[2] = { in, in };
    const juce::dsp::AudioBlock<const float> inputBlock (channels, 2, (size_t) blockSize);

    for (size_t k = 0; k < 3; ++k)
    {
        juce::dsp::AudioBlock<float> outputBlock (referenceOutputs[k]);
        referenceEngines[k]->process (juce::dsp::ProcessContextNonReplacing<float> (inputBlock, outputBlock));
    }
}

void Rig::preRoll (double seconds)
{
    const juce::ScopedNoDenormals noDenormals;

    // Both sides see the same input from the first sample on, so that their outputs can be
    // compared sample by sample at the end.
    const int blocks = juce::jmax (1, (int) std::ceil (seconds * sampleRate / blockSize));
    for (int b = 0; b < blocks; ++b)
    {
        renderProcessorBlock();
        renderReferenceBlock();
    }

    // Kernels are installed by a background loader, so the size is only meaningful after the
    // pre-roll.
    for (size_t k = 0; k < 3; ++k)
        installedLengths[k] = referenceEngines[k]->getCurrentIRSize();

    // With the default pan of 0.35 the left main channel is expected to carry the right echo
    // channel, and the other way round.
    const bool crossed = settings.pan < 0.5f;
    const float echoGain = echoGainFor (settings.delayLevel);
    float mainReference = 0.0f, sendReference = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        // Both buffers hold only the last block, so levels and deviations describe that block and
        // not the whole pre-roll. Channels 0 and 1 are the main output, 2 and 3 the send.
        mainLevel = juce::jmax (mainLevel, rms (hostBuffer, c, 0, blockSize));
        sendLevel = juce::jmax (sendLevel, rms (hostBuffer, 2 + c, 0, blockSize));

        const auto* focal = referenceOutputs[1].getReadPointer (c);
        const auto* echo = referenceOutputs[0].getReadPointer (crossed ? 1 - c : c);
        const auto* environment = referenceOutputs[2].getReadPointer (c);
        const auto* main = hostBuffer.getReadPointer (c);
        const auto* send = hostBuffer.getReadPointer (2 + c);

        for (int i = 0; i < blockSize; ++i)
        {
            const float expectedMain = focal[i] + echoGain * echo[i];
            mainReference = juce::jmax (mainReference, std::abs (expectedMain));
            sendReference = juce::jmax (sendReference, std::abs (environment[i]));
            mainDeviation = juce::jmax (mainDeviation, std::abs (main[i] - expectedMain));
            sendDeviation = juce::jmax (sendDeviation, std::abs (send[i] - environment[i]));
        }
    }

    // Deviations become relative to the reference peak: 0.001 against a peak of 0.5 gives 0.002.
    // With a silent reference the absolute difference is kept, which avoids dividing by zero.
    mainDeviation = mainReference > 0.0f ? mainDeviation / mainReference : mainDeviation;
    sendDeviation = sendReference > 0.0f ? sendDeviation / sendReference : sendDeviation;
    // The threshold of 1e-6 is -120 dB relative to full scale; anything at or below it counts as
    // silence.
    soundOnMain = mainLevel > 1.0e-6f;
    soundOnSend = sendLevel > 1.0e-6f;
}

std::string Rig::problem() const
{
    // Checked before the silence test, so that a load failure is named as the cause.
    if (! modelsMessage.empty())
        return "the model files did not load: " + modelsMessage;
    if (! soundOnMain || ! soundOnSend)
        return "the processor rendered silence on the main or the send output";
    return {};
}

std::string Rig::describe() const
{
    static const char* const focalNames[] = { "Wide", "Medium", "Tight", "Close-Up" };
    char text[640];
    // snprintf cuts the text off at the buffer size, so a longer format needs a larger array to be
    // printed whole.
    std::snprintf (text, sizeof (text),
                   "  %s, block %d: kernels echo %d / focal %d%s / environment %d samples (peaks %.3g / %.3g / %.3g), "
                   "installed in the reference %d / %d / %d\n"
                   "    after the pre-roll: main RMS %.3g, send RMS %.3g; processor vs reference, largest difference "
                   "relative to the peak: main %.2g%s, send %.2g\n",
                   focalNames[juce::jlimit (0, 3, settings.focal)], blockSize,
                   kernelLengths[0], kernelLengths[1], "", kernelLengths[2],
                   (double) kernelLevels[0], (double) kernelLevels[1], (double) kernelLevels[2],
                   installedLengths[0], installedLengths[1], installedLengths[2],
                   (double) mainLevel, (double) sendLevel, (double) mainDeviation,
                   "", (double) sendDeviation);
    return text;
}
} // namespace RenderRig
