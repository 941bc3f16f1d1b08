// The render path, on the audio thread (which also builds kernels, offline only). Between
// chunks: each pair's active slot is what is heard, and its pending slot runs only while the
// pair's crossfade is not idle, which is exactly while its build hand-shake is playing;
// lastGains holds the gains the last chunk ended on; the engines' input history is whole
// unless enginesNeedReset says they skipped blocks.

#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"

#include <array>
#include <cmath>

struct OstrelAudioProcessor::ParameterSnapshot
{
    float pan = 0.5f;
    float depth = 0.0f;
    int focal = 0;
    float delayTime = 0.0f;
    float delayLevel = 1.0f;
    int environment = 0;
    bool wetSend = false;
    bool sendToReverb = false;
    bool softBypass = false;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float divergence = 0.0f;
};

/** The gains of the last chunk and of this one, which every ramp of this chunk runs between. */
struct OstrelAudioProcessor::GainRamp
{
    BlockGains from, to;
};

/** One chunk's buses: the main pair (mono in, stereo out) and the send. */
struct OstrelAudioProcessor::Chunk
{
    juce::AudioBuffer<float> main, send;
    int numSamples;
    bool sendIsStereo = send.getNumChannels() == 2;
    // A send that is off and has faded out is multiplied by zero: its slot rests, and the engine
    // primes it from the input history when the send turns on again.
    bool sendRuns = false;

    /** One NaN or infinity would stay in the engines' spectra and in the input history for good. */
    void sanitizeInput() noexcept
    {
        if (main.getNumChannels() == 0)
            return;
        auto* samples = main.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }

    void applyOutputGain (const GainRamp& gains) noexcept
    {
        for (int c = 0; c < main.getNumChannels(); ++c)
            main.applyGainRamp (c, 0, numSamples, gains.from.output, gains.to.output);
    }
};

namespace
{
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr float changeThreshold = 0.00005f;

/** A delay time of zero turns the echo off. */
bool echoIsOn (float delayTime) noexcept
{
    return delayTime > changeThreshold;
}

float gainFromDecibels (float decibels) noexcept
{
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels * 0.05f);
}

/** The divergence gains of the left and right channels, each capped at +12 dB: uncapped they
    reach about +73 dB at the pan extremes. */
std::pair<float, float> divergenceFactors (float pan, float divergence) noexcept
{
    if (divergence == 0.0f)
        return { 1.0f, 1.0f };

    constexpr float maximumFactor = 4.0f;
    const float angle = pan < 0.0001f ? 0.0001f * halfPi : juce::jmin (pan, 0.9999f) * halfPi;
    const float d = divergence;
    return { juce::jmin (maximumFactor, (1.0f - d) + d * 0.70710677f / std::sin (angle)),
             juce::jmin (maximumFactor, (1.0f - d) + d * 0.70710677f / std::cos (angle)) };
}

float echoGainFor (float level) noexcept
{
    const auto g = juce::jlimit (0.0f, 1.0f, level);
    return g <= 0.5f ? g * 0.5f : g * 1.5f - 0.5f;
}

/** Adds the echo pair to the main pair, its gain and crossing ramped over the block: echo
    channel c goes to output c, or crossed when the source is right of centre. */
template <typename EchoSample>
void addEcho (juce::AudioBuffer<float>& main, int numSamples, float gainFrom, float gainTo, float crossedFrom,
              float crossedTo, EchoSample&& echoSample) noexcept
{
    auto* left = main.getWritePointer (0);
    auto* right = main.getWritePointer (1);
    const float step = 1.0f / (float) numSamples;
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gainFrom + (gainTo - gainFrom) * (float) i * step;
        const float x = crossedFrom + (crossedTo - crossedFrom) * (float) i * step;
        const float e0 = echoSample (0, i), e1 = echoSample (1, i);
        left[i] += g * ((1.0f - x) * e0 + x * e1);
        right[i] += g * ((1.0f - x) * e1 + x * e0);
    }
}

/** The pointers the convolver writes one engine slot's two channels to. */
void routeSlot (std::array<float*, 2 * PartitionedConvolver::maxSlots>& outputs, int engineSlot,
                juce::AudioBuffer<float>& buffer) noexcept
{
    outputs[(size_t) (2 * engineSlot)] = buffer.getWritePointer (0);
    outputs[(size_t) (2 * engineSlot + 1)] = buffer.getWritePointer (1);
}
} // namespace

float OstrelAudioProcessor::DecibelGain::operator() (float newDecibels) noexcept
{
    if (newDecibels != decibels)
    {
        decibels = newDecibels;
        factor = gainFromDecibels (newDecibels);
    }
    return factor;
}

OstrelAudioProcessor::ParameterSnapshot OstrelAudioProcessor::readParameterSnapshot() noexcept
{
    ParameterSnapshot s;
    s.pan = raw.pan->load();
    s.depth = raw.depth->load();
    s.focal = roundHalfAwayFromZero (raw.focal->load());
    s.delayTime = raw.delayTime->load();
    s.delayLevel = raw.delayLevel->load();
    s.environment = renderedEnvironmentIndex (roundHalfAwayFromZero (raw.environment->load()));
    s.wetSend = raw.wetSend->load() >= 0.5f;
    s.sendToReverb = raw.sendToReverb->load() >= 0.5f;
    s.softBypass = raw.softBypass->load() >= 0.5f;
    s.inputGain = inputGainFactor (raw.inputGain->load());
    s.outputGain = outputGainFactor (raw.outputGain->load());
    const bool manual = raw.divergenceManual->load() >= 0.5f;
    s.divergence = manual ? raw.divergence->load() : 0.0f;
    return s;
}

void OstrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, false);
}

void OstrelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, true);
}

void OstrelAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    juce::ScopedNoDenormals noDenormals;
    // For the other instances' windows only.
    hostBypassed.store (bypassedByHost, std::memory_order_relaxed);

    if (! prepared.load (std::memory_order_acquire))
    {
        buffer.clear();
        return;
    }

    const int total = buffer.getNumSamples();
    if (total <= preparedBlockSize)
    {
        renderChunk (buffer, bypassedByHost);
        return;
    }

    // Hosts may send more than they announced, and blocks beyond the largest chunk: render them
    // as consecutive prepared-size chunks.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, juce::jmin (preparedBlockSize, total - start));
        renderChunk (chunk, bypassedByHost);
    }
}

void OstrelAudioProcessor::renderChunk (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    jassert (buffer.getNumSamples() <= preparedBlockSize);
    Chunk chunk { getBusBuffer (buffer, false, 0), getBusBuffer (buffer, false, 1), buffer.getNumSamples() };
    chunk.send.clear();
    chunk.sanitizeInput();

    const auto p = readParameterSnapshot();
    const auto gains = rampGainsTowards (p);
    if (renderWithoutEngines (chunk, gains, p.softBypass || bypassedByHost))
        return;

    const bool bypassFading = bypassMix.isSmoothing();
    const bool rungOut = restOrWakeEngines (chunk, bypassFading);
    if (bypassFading)
        captureBypassFade (chunk);

    requestKernels (p);
    takeBuiltKernels();

    sendMix.setTargetValue (p.sendToReverb ? 1.0f : 0.0f);
    chunk.sendRuns = chunk.sendIsStereo && (sendMix.isSmoothing() || sendMix.getTargetValue() != 0.0f);
    if (rungOut && nothingLeftToHear (chunk, bypassFading))
    {
        chunk.main.clear();
        return;
    }

    feedEngines (chunk, gains);
    convolve (chunk, rungOut);
    mixEcho (chunk, gains);
    mixSpatial (chunk);
    finishOutput (chunk, gains, bypassFading);
}

//============================================================================== the stages
OstrelAudioProcessor::GainRamp OstrelAudioProcessor::rampGainsTowards (const ParameterSnapshot& p) noexcept
{
    // Gains, echo orientation and divergence move from last block's values to this block's
    // over the block: a step would click on sustained sounds.
    const auto [divergenceLeft, divergenceRight] = divergenceFactors (p.pan, p.divergence);
    const BlockGains target { p.inputGain, p.outputGain, echoGainFor (p.delayLevel),
                              p.pan < 0.5f ? 1.0f : 0.0f, divergenceLeft, divergenceRight };
    const BlockGains from = lastGainsValid ? lastGains : target;
    lastGains = target;
    lastGainsValid = true;
    return { from, target };
}

bool OstrelAudioProcessor::renderWithoutEngines (Chunk& chunk, const GainRamp& gains, bool bypassed) noexcept
{
    const bool modelsLoaded = runtimeModelLoaded && delayModelLoaded && environmentModelLoaded;
    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);

    // Wholly bypassed: the source on both channels and the engines at rest. What they hold
    // was computed before the bypass and must not play when it ends.
    if (! modelsLoaded || (! bypassMix.isSmoothing() && bypassMix.getTargetValue() == 1.0f))
    {
        if (chunk.main.getNumChannels() >= 2 && chunk.numSamples > 0)
            chunk.main.copyFrom (1, 0, chunk.main, 0, 0, chunk.numSamples);
        chunk.applyOutputGain (gains);
        enginesNeedReset = true;
        enginesRestedInBypass = true;
        return true;
    }

    if (chunk.main.getNumChannels() < 2 || chunk.numSamples == 0)
    {
        chunk.main.clear();
        return true;
    }
    return false;
}

bool OstrelAudioProcessor::restOrWakeEngines (const Chunk& chunk, bool bypassFading) noexcept
{
    // Long after the input fell silent every engine output is exactly zero: computing it is
    // waste. Their history is then all zeros too, which a reset gives back when sound returns
    // (and only then: a reset clears every ring and spectrum the engines hold).
    const bool rungOut = inputHasRungOut (chunk.main.getReadPointer (0), chunk.numSamples);
    if (enginesNeedReset && ! rungOut)
    {
        convolver.reset();
        // Back from a bypass the engines start from silence: their input fades in with the
        // render, so that echoes and reflections of it fade in too rather than start hard.
        fadingInFromRest = enginesRestedInBypass && bypassFading;
        enginesNeedReset = enginesRestedInBypass = false;
    }
    if (! bypassFading || bypassMix.getTargetValue() == 1.0f)
        fadingInFromRest = false;
    if (rungOut)
        enginesNeedReset = true;
    return rungOut;
}

void OstrelAudioProcessor::captureBypassFade (const Chunk& chunk) noexcept
{
    // The source as the bypass passes it, and the fade's weights, for a fade between the two.
    dryBuffer.copyFrom (0, 0, chunk.main, 0, 0, chunk.numSamples);
    auto* weights = dryBuffer.getWritePointer (1);
    for (int i = 0; i < chunk.numSamples; ++i)
        weights[i] = bypassMix.getNextValue();
}

void OstrelAudioProcessor::requestKernels (const ParameterSnapshot& p)
{
    requestDelayKernelIfNeeded (p.delayTime);
    requestEnvironmentKernelIfNeeded (p.pan, p.depth, p.focal, p.environment, p.wetSend);
    servicePendingKernelBuildForNonRealtime();
}

void OstrelAudioProcessor::takeBuiltKernels() noexcept
{
    if (delayBuild.takeBuilt())
    {
        delayCrossfade.start (roundHalfAwayFromZero (currentSampleRate * 0.1),
                              roundHalfAwayFromZero (currentSampleRate * 0.05));
        convolver.setUnheardFor (delayEngineSlot + (int) delayPendingSlot,
                                 unheardDuringWarmUp (delayCrossfade.getWarmUpRemaining()));
    }

    if (spatialBuild.takeBuilt())
        startSpatialTransition();
}

int OstrelAudioProcessor::unheardDuringWarmUp (int warmUp) const noexcept
{
    // A pending slot is not heard during its warm-up (the crossfade starts with the block in
    // which the warm-up runs out): the engine spreads its priming over that time.
    return juce::jmax (0, warmUp - preparedBlockSize);
}

void OstrelAudioProcessor::startSpatialTransition() noexcept
{
    const auto& now = currentSpatial;
    const auto& next = builtSpatial;

    if (next.focal != now.focal)
    {
        spatialChange = SpatialChange::focal;
        focalTiming.spec (now.focal, next.focal);
        spatialCrossfade.start (0, roundHalfAwayFromZero (currentSampleRate * focalTiming.durationMs * 0.001));
        return;
    }

    const bool roomChanged = next.environment != now.environment || next.wetSend != now.wetSend;
    const bool positionChanged = std::abs (next.pan - now.pan) > changeThreshold
                              || std::abs (next.depth - now.depth) > changeThreshold;

    if (! roomChanged && positionChanged)
    {
        spatialChange = SpatialChange::position;
        spatialCrossfade.start (juce::jmax (4 * preparedBlockSize, primingWarmUp()),
                                roundHalfAwayFromZero (currentSampleRate * 0.04));
    }
    else
    {
        spatialChange = SpatialChange::room;
        spatialCrossfade.start (roundHalfAwayFromZero (currentSampleRate * 0.1),
                                roundHalfAwayFromZero (currentSampleRate * 0.05));
    }

    const int unheard = unheardDuringWarmUp (spatialCrossfade.getWarmUpRemaining());
    convolver.setUnheardFor (focalEngineSlot + (int) spatialPendingSlot, unheard);
    if (builtEnvironmentChanges)
        convolver.setUnheardFor (environmentEngineSlot + (int) environmentPendingSlot, unheard);
}

bool OstrelAudioProcessor::nothingLeftToHear (const Chunk& chunk, bool bypassFading) const noexcept
{
    // Rung out, and no fade that would still change what is heard.
    return delayCrossfade.isIdle() && spatialCrossfade.isIdle() && ! bypassFading
        && ! (chunk.sendIsStereo && sendMix.isSmoothing());
}

void OstrelAudioProcessor::feedEngines (Chunk& chunk, const GainRamp& gains) noexcept
{
    const int numSamples = chunk.numSamples;
    inputBuffer.copyFrom (0, 0, chunk.main, 0, 0, numSamples);
    inputBuffer.applyGainRamp (0, 0, numSamples, gains.from.input, gains.to.input);
    if (fadingInFromRest)
    {
        const auto* weights = dryBuffer.getReadPointer (1);
        auto* engineInput = inputBuffer.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            engineInput[i] *= 1.0f - weights[i];
    }
    chunk.main.clear();
}

void OstrelAudioProcessor::convolve (const Chunk& chunk, bool rungOut) noexcept
{
    jassert (delayActiveSlot + delayPendingSlot == 1 && spatialActiveSlot + spatialPendingSlot == 1
             && environmentActiveSlot + environmentPendingSlot == 1);
    jassert (delayCrossfade.isIdle() == (delayBuild.get() != KernelBuildHandshake::State::playing));
    jassert (spatialCrossfade.isIdle() == (spatialBuild.get() != KernelBuildHandshake::State::playing));

    // Pending slots run only while their transition does; the convolver primes a slot from the
    // shared input history whenever it starts to run again.
    // An echo slot at no delay time is not heard (the echo is off): it rests.
    std::array<float*, 2 * PartitionedConvolver::maxSlots> outputs {};
    if (echoIsOn (currentDelayTime))
        routeSlot (outputs, delayEngineSlot + (int) delayActiveSlot, delayBuffers[delayActiveSlot]);
    if (! delayCrossfade.isIdle() && echoIsOn (requestedDelayTime.load (std::memory_order_relaxed)))
        routeSlot (outputs, delayEngineSlot + (int) delayPendingSlot, delayBuffers[delayPendingSlot]);

    routeSlot (outputs, focalEngineSlot + (int) spatialActiveSlot, focalBuffers[spatialActiveSlot]);
    if (chunk.sendRuns)
        routeSlot (outputs, environmentEngineSlot + (int) environmentActiveSlot, environmentBuffers[environmentActiveSlot]);
    if (! spatialCrossfade.isIdle())
    {
        routeSlot (outputs, focalEngineSlot + (int) spatialPendingSlot, focalBuffers[spatialPendingSlot]);
        if (chunk.sendRuns && builtEnvironmentChanges)
            routeSlot (outputs, environmentEngineSlot + (int) environmentPendingSlot,
                       environmentBuffers[environmentPendingSlot]);
    }

    if (rungOut)
    {
        for (auto* output : outputs)
            if (output != nullptr)
                juce::FloatVectorOperations::clear (output, chunk.numSamples);
    }
    else
    {
        convolver.process (inputBuffer.getReadPointer (0), outputs.data(), chunk.numSamples);
    }
}

void OstrelAudioProcessor::mixEcho (Chunk& chunk, const GainRamp& gains) noexcept
{
    const int numSamples = chunk.numSamples;
    delayCrossfade.countWarmUp (numSamples);

    if (delayCrossfade.isFading())
    {
        const bool oldOn = echoIsOn (currentDelayTime);
        const auto newDelayTime = requestedDelayTime.load (std::memory_order_relaxed);
        const bool newOn = echoIsOn (newDelayTime);
        const auto& active = delayBuffers[delayActiveSlot];
        const auto& pending = delayBuffers[delayPendingSlot];

        // A side that is off did not run this block: its buffer holds nothing of it.
        addEcho (chunk.main, numSamples, gains.from.echo, gains.to.echo, gains.from.echoCrossed, gains.to.echoCrossed,
                 [&] (int channel, int i) {
                     const float angle = delayCrossfade.progressAt (i) * halfPi;
                     return (oldOn ? std::cos (angle) * active.getSample (channel, i) : 0.0f)
                          + (newOn ? std::sin (angle) * pending.getSample (channel, i) : 0.0f);
                 });

        if (delayCrossfade.advanceFade (numSamples))
        {
            delayActiveSlot = delayPendingSlot;
            delayPendingSlot = 1 - delayActiveSlot;
            currentDelayTime = newDelayTime;
            delayBuild.finishTransition();
        }
    }
    else if (echoIsOn (currentDelayTime))
    {
        const auto& active = delayBuffers[delayActiveSlot];
        addEcho (chunk.main, numSamples, gains.from.echo, gains.to.echo, gains.from.echoCrossed, gains.to.echoCrossed,
                 [&] (int channel, int i) { return active.getSample (channel, i); });
    }
}

void OstrelAudioProcessor::mixSpatial (Chunk& chunk) noexcept
{
    spatialCrossfade.countWarmUp (chunk.numSamples);

    if (spatialCrossfade.isFading())
    {
        crossfadeSpatial (chunk);
        return;
    }

    for (int c = 0; c < 2; ++c)
    {
        chunk.main.addFrom (c, 0, focalBuffers[spatialActiveSlot], c, 0, chunk.numSamples);
        if (chunk.sendRuns)
            chunk.send.copyFrom (c, 0, environmentBuffers[environmentActiveSlot], c, 0, chunk.numSamples);
    }
}

void OstrelAudioProcessor::crossfadeSpatial (Chunk& chunk) noexcept
{
    const auto& activeFocal = focalBuffers[spatialActiveSlot];
    const auto& pendingFocal = focalBuffers[spatialPendingSlot];
    const auto& activeEnvironment = environmentBuffers[environmentActiveSlot];
    const auto& pendingEnvironment = environmentBuffers[environmentPendingSlot];

    for (int i = 0; i < chunk.numSamples; ++i)
    {
        float oldWeight, newWeight;
        bool equalPower = false;

        if (spatialChange == SpatialChange::focal)
        {
            newWeight = focalFadeWeight (focalTiming.durationMs, focalTiming.kneeMs, focalTiming.smoothCurve != 0,
                                         currentSampleRate, spatialCrossfade.positionAt (i));
            oldWeight = 1.0f - newWeight;
        }
        else
        {
            const float t = spatialCrossfade.progressAt (i);
            if (spatialChange == SpatialChange::position)
            {
                oldWeight = 1.0f - t;
                newWeight = t;
            }
            else
            {
                oldWeight = std::cos (t * halfPi);
                newWeight = std::sin (t * halfPi);
                equalPower = true;
            }
        }

        // Equal power suits unrelated sounds only: kernels that are alike (a send change
        // leaves the main kernel as it was) would swell by up to 3 dB.
        const float mainFactor = equalPower ? levelKeepingFactor (oldWeight, newWeight, builtSpatialSimilarity) : 1.0f;
        const float sendFactor = equalPower ? levelKeepingFactor (oldWeight, newWeight, builtEnvironmentSimilarity) : 1.0f;

        for (int c = 0; c < 2; ++c)
        {
            chunk.main.getWritePointer (c)[i] += mainFactor * (oldWeight * activeFocal.getSample (c, i) + newWeight * pendingFocal.getSample (c, i));
            if (chunk.sendRuns)
                chunk.send.getWritePointer (c)[i] = builtEnvironmentChanges
                                                      ? sendFactor * (oldWeight * activeEnvironment.getSample (c, i) + newWeight * pendingEnvironment.getSample (c, i))
                                                      : activeEnvironment.getSample (c, i);
        }
    }

    if (spatialCrossfade.advanceFade (chunk.numSamples))
    {
        spatialActiveSlot = spatialPendingSlot;
        spatialPendingSlot = 1 - spatialActiveSlot;
        if (builtEnvironmentChanges)
        {
            environmentActiveSlot = environmentPendingSlot;
            environmentPendingSlot = 1 - environmentActiveSlot;
        }
        currentSpatial = builtSpatial;
        spatialBuild.finishTransition();
    }
}

void OstrelAudioProcessor::finishOutput (Chunk& chunk, const GainRamp& gains, bool bypassFading) noexcept
{
    chunk.main.applyGainRamp (0, 0, chunk.numSamples, gains.from.divergenceLeft, gains.to.divergenceLeft);
    chunk.main.applyGainRamp (1, 0, chunk.numSamples, gains.from.divergenceRight, gains.to.divergenceRight);
    chunk.applyOutputGain (gains);

    if (chunk.sendIsStereo)
        applyRamp (sendMix, chunk.send, chunk.numSamples);

    if (bypassFading)
        fadeToDry (chunk.main, chunk.send, chunk.numSamples, gains.from.output, gains.to.output);
}

//==============================================================================
bool OstrelAudioProcessor::inputHasRungOut (const float* input, int numSamples) noexcept
{
    // Exact zeros, as hosts send for empty stretches: anything else may still be heard.
    bool silent = true;
    for (int i = 0; i < numSamples && silent; ++i)
        silent = input[i] == 0.0f;

    if (! silent)
    {
        silentSamples = 0;
        return false;
    }

    const bool rungOut = silenceSkipping && silentSamples >= ringOutSamples;
    silentSamples = juce::jmin (silentSamples + numSamples, ringOutSamples);
    return rungOut;
}

void OstrelAudioProcessor::applyRamp (juce::SmoothedValue<float>& ramp, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! ramp.isSmoothing())
    {
        if (ramp.getTargetValue() == 0.0f)
            buffer.clear();
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = ramp.getNextValue();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}

void OstrelAudioProcessor::fadeToDry (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& send, int numSamples,
                                      float outputGainFrom, float outputGainTo) noexcept
{
    // The dry side is what the bypass passes: the source on both channels times the output
    // gain. Fading in from rest, the render's input was faded already.
    const auto* dry = dryBuffer.getReadPointer (0);
    const auto* weights = dryBuffer.getReadPointer (1);
    auto* left = main.getWritePointer (0);
    auto* right = main.getWritePointer (1);
    const float gainStep = (outputGainTo - outputGainFrom) / (float) numSamples;
    const bool withSend = send.getNumChannels() == 2;

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = weights[i];
        const float wet = fadingInFromRest ? 1.0f : 1.0f - m;
        const float d = m * dry[i] * (outputGainFrom + gainStep * (float) i);
        left[i] = wet * left[i] + d;
        right[i] = wet * right[i] + d;
        if (withSend)
        {
            send.getWritePointer (0)[i] *= wet;
            send.getWritePointer (1)[i] *= wet;
        }
    }
}

int OstrelAudioProcessor::primingWarmUp() const noexcept
{
    // Long enough for the engine to spread a new kernel's priming over a period of its
    // largest partitions, short enough (10 ms at most) that a move is not heard late.
    return juce::jmax (1, juce::jmin (convolver.getLongestPartition(), roundHalfAwayFromZero (currentSampleRate * 0.01)));
}
