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

namespace
{
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr float changeThreshold = 0.00005f;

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

/** One NaN or infinity would stay in the engines' spectra and in the input history for good. */
void replaceNonFiniteByZero (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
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
    const int numSamples = buffer.getNumSamples();
    auto main = getBusBuffer (buffer, false, 0);
    auto send = getBusBuffer (buffer, false, 1);
    send.clear();

    if (main.getNumChannels() > 0)
        replaceNonFiniteByZero (main.getWritePointer (0), numSamples);

    const auto p = readParameterSnapshot();

    // Gains, echo orientation and divergence move from last block's values to this block's
    // over the block: a step would click on sustained sounds.
    const auto [divergenceLeft, divergenceRight] = divergenceFactors (p.pan, p.divergence);
    const BlockGains target { p.inputGain, p.outputGain, echoGainFor (p.delayLevel),
                              p.pan < 0.5f ? 1.0f : 0.0f, divergenceLeft, divergenceRight };
    const BlockGains from = lastGainsValid ? lastGains : target;
    lastGains = target;
    lastGainsValid = true;

    const auto applyOutputGain = [&]
    {
        for (int c = 0; c < main.getNumChannels(); ++c)
            main.applyGainRamp (c, 0, numSamples, from.output, target.output);
    };

    const bool modelsLoaded = runtimeModelLoaded && delayModelLoaded && environmentModelLoaded;
    bypassMix.setTargetValue (p.softBypass || bypassedByHost ? 1.0f : 0.0f);

    // Wholly bypassed: the source on both channels and the engines at rest. What they hold
    // was computed before the bypass and must not play when it ends.
    if (! modelsLoaded || (! bypassMix.isSmoothing() && bypassMix.getTargetValue() == 1.0f))
    {
        if (main.getNumChannels() >= 2 && numSamples > 0)
            main.copyFrom (1, 0, main, 0, 0, numSamples);
        applyOutputGain();
        enginesNeedReset = true;
        enginesRestedInBypass = true;
        return;
    }

    if (main.getNumChannels() < 2 || numSamples == 0)
    {
        main.clear();
        return;
    }

    const bool bypassFading = bypassMix.isSmoothing();

    // Long after the input fell silent every engine output is exactly zero: computing it is
    // waste. Their history is then all zeros too, which a reset gives back when sound returns
    // (and only then: a reset clears every ring and spectrum the engines hold).
    const bool enginesRungOut = inputHasRungOut (main.getReadPointer (0), numSamples);
    if (enginesNeedReset && ! enginesRungOut)
    {
        convolver.reset();
        // Back from a bypass the engines start from silence: their input fades in with the
        // render, so that echoes and reflections of it fade in too rather than start hard.
        fadingInFromRest = enginesRestedInBypass && bypassFading;
        enginesNeedReset = enginesRestedInBypass = false;
    }
    if (! bypassFading || bypassMix.getTargetValue() == 1.0f)
        fadingInFromRest = false;

    // The source as the bypass passes it, and the fade's weights, for a fade between the two.
    if (bypassFading)
    {
        dryBuffer.copyFrom (0, 0, main, 0, 0, numSamples);
        auto* weights = dryBuffer.getWritePointer (1);
        for (int i = 0; i < numSamples; ++i)
            weights[i] = bypassMix.getNextValue();
    }

    requestDelayKernelIfNeeded (p.delayTime);
    requestEnvironmentKernelIfNeeded (p.pan, p.depth, p.focal, p.environment, p.wetSend);
    servicePendingKernelBuildForNonRealtime();

    // A pending slot is not heard during its warm-up (the crossfade starts with the block in
    // which the warm-up runs out): the engine spreads its priming over that time.
    const auto unheardDuringWarmUp = [this] (int warmUp) { return juce::jmax (0, warmUp - preparedBlockSize); };
    if (delayBuild.takeBuilt())
    {
        delayTransitionState = 1;
        delayWarmupRemaining = roundHalfAwayFromZero (currentSampleRate * 0.1);
        convolver.setUnheardFor (delayEngineSlot + (int) delayPendingSlot, unheardDuringWarmUp (delayWarmupRemaining));
    }

    if (spatialBuild.takeBuilt())
    {
        startSpatialTransition();
        if (spatialTransitionState == 1)
        {
            convolver.setUnheardFor (focalEngineSlot + (int) spatialPendingSlot, unheardDuringWarmUp (spatialWarmupRemaining));
            if (builtEnvironmentChanges)
                convolver.setUnheardFor (environmentEngineSlot + (int) environmentPendingSlot,
                                         unheardDuringWarmUp (spatialWarmupRemaining));
        }
    }

    const bool sendIsStereo = send.getNumChannels() == 2;
    sendMix.setTargetValue (p.sendToReverb ? 1.0f : 0.0f);
    // A send that is off and has faded out is multiplied by zero: its slot rests, and the engine
    // primes it from the input history when the send turns on again.
    const bool sendRuns = sendIsStereo && (sendMix.isSmoothing() || sendMix.getTargetValue() != 0.0f);

    if (enginesRungOut)
    {
        enginesNeedReset = true;
        if (delayTransitionState == 0 && spatialTransitionState == 0 && ! bypassFading
            && ! (sendIsStereo && sendMix.isSmoothing()))
        {
            main.clear();
            return;
        }
    }

    inputBuffer.copyFrom (0, 0, main, 0, 0, numSamples);
    inputBuffer.applyGainRamp (0, 0, numSamples, from.input, target.input);
    if (fadingInFromRest)
    {
        const auto* weights = dryBuffer.getReadPointer (1);
        auto* engineInput = inputBuffer.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            engineInput[i] *= 1.0f - weights[i];
    }
    main.clear();

    // Pending slots run only while their transition does; the convolver primes a slot from the
    // shared input history whenever it starts to run again.
    std::array<float*, 2 * PartitionedConvolver::maxSlots> outputs {};
    routeSlot (outputs, delayEngineSlot + (int) delayActiveSlot, delayBuffers[delayActiveSlot]);
    if (delayTransitionState != 0)
        routeSlot (outputs, delayEngineSlot + (int) delayPendingSlot, delayBuffers[delayPendingSlot]);

    routeSlot (outputs, focalEngineSlot + (int) spatialActiveSlot, focalBuffers[spatialActiveSlot]);
    if (sendRuns)
        routeSlot (outputs, environmentEngineSlot + (int) environmentActiveSlot, environmentBuffers[environmentActiveSlot]);
    if (spatialTransitionState != 0)
    {
        routeSlot (outputs, focalEngineSlot + (int) spatialPendingSlot, focalBuffers[spatialPendingSlot]);
        if (sendRuns && builtEnvironmentChanges)
            routeSlot (outputs, environmentEngineSlot + (int) environmentPendingSlot,
                       environmentBuffers[environmentPendingSlot]);
    }

    if (enginesRungOut)
    {
        for (auto* output : outputs)
            if (output != nullptr)
                juce::FloatVectorOperations::clear (output, numSamples);
    }
    else
    {
        convolver.process (inputBuffer.getReadPointer (0), outputs.data(), numSamples);
    }

    //============================================================================== echo
    if (delayTransitionState == 1)
    {
        delayWarmupRemaining -= numSamples;
        if (delayWarmupRemaining <= 0)
        {
            delayTransitionState = 2;
            delayFadePosition = 0;
            delayFadeLength = juce::jmax (1, roundHalfAwayFromZero (currentSampleRate * 0.05));
        }
    }

    const auto mixEcho = [&] (auto&& echoSample)
    {
        // Echo channel c goes to output c, or crossed when the source is right of centre.
        auto* left = main.getWritePointer (0);
        auto* right = main.getWritePointer (1);
        const float step = 1.0f / (float) numSamples;
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = from.echo + (target.echo - from.echo) * (float) i * step;
            const float x = from.echoCrossed + (target.echoCrossed - from.echoCrossed) * (float) i * step;
            const float e0 = echoSample (0, i), e1 = echoSample (1, i);
            left[i] += g * ((1.0f - x) * e0 + x * e1);
            right[i] += g * ((1.0f - x) * e1 + x * e0);
        }
    };

    if (delayTransitionState == 2)
    {
        const float oldGate = currentDelayTime > changeThreshold ? 1.0f : 0.0f;
        const auto newDelayTime = requestedDelayTime.load (std::memory_order_relaxed);
        const float newGate = newDelayTime > changeThreshold ? 1.0f : 0.0f;
        const auto& active = delayBuffers[delayActiveSlot];
        const auto& pending = delayBuffers[delayPendingSlot];

        mixEcho ([&] (int channel, int i)
        {
            const float t = juce::jlimit (0.0f, 1.0f, (float) (delayFadePosition + i) / (float) delayFadeLength);
            const float angle = t * halfPi;
            return oldGate * std::cos (angle) * active.getSample (channel, i)
                 + newGate * std::sin (angle) * pending.getSample (channel, i);
        });

        delayFadePosition += numSamples;
        if (delayFadePosition >= delayFadeLength)
        {
            delayActiveSlot = delayPendingSlot;
            delayPendingSlot = 1 - delayActiveSlot;
            currentDelayTime = newDelayTime;
            delayTransitionState = 0;
            delayBuild.finishTransition();
        }
    }
    else if (currentDelayTime > changeThreshold)
    {
        const auto& active = delayBuffers[delayActiveSlot];
        mixEcho ([&] (int channel, int i) { return active.getSample (channel, i); });
    }

    //============================================================================== spatial
    if (spatialTransitionState == 1)
    {
        spatialWarmupRemaining -= numSamples;
        if (spatialWarmupRemaining <= 0)
        {
            spatialTransitionState = 2;
            spatialFadePosition = 0;
            const double seconds = spatialTransitionKind == 1 ? 0.04 : 0.05;
            spatialFadeLength = juce::jmax (1, roundHalfAwayFromZero (currentSampleRate * seconds));
        }
    }

    if (spatialTransitionState == 2)
    {
        const auto& activeFocal = focalBuffers[spatialActiveSlot];
        const auto& pendingFocal = focalBuffers[spatialPendingSlot];
        const auto& activeEnvironment = environmentBuffers[environmentActiveSlot];
        const auto& pendingEnvironment = environmentBuffers[environmentPendingSlot];

        for (int i = 0; i < numSamples; ++i)
        {
            float oldWeight, newWeight;
            const int position = spatialFadePosition + i;
            bool equalPower = false;

            if (focalTransitionActive)
            {
                newWeight = focalFadeWeight (focalTransitionTotalMs, focalTransitionKneeMs, focalTransitionSmooth,
                                             currentSampleRate, position);
                oldWeight = 1.0f - newWeight;
            }
            else
            {
                const float t = juce::jlimit (0.0f, 1.0f, (float) position / (float) spatialFadeLength);
                if (spatialTransitionKind == 1)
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
                main.getWritePointer (c)[i] += mainFactor * (oldWeight * activeFocal.getSample (c, i)
                                                             + newWeight * pendingFocal.getSample (c, i));
                if (sendRuns)
                    send.getWritePointer (c)[i] = builtEnvironmentChanges
                                                      ? sendFactor * (oldWeight * activeEnvironment.getSample (c, i)
                                                                      + newWeight * pendingEnvironment.getSample (c, i))
                                                      : activeEnvironment.getSample (c, i);
            }
        }

        spatialFadePosition += numSamples;
        if (spatialFadePosition >= spatialFadeLength)
        {
            spatialActiveSlot = spatialPendingSlot;
            spatialPendingSlot = 1 - spatialActiveSlot;
            if (builtEnvironmentChanges)
            {
                environmentActiveSlot = environmentPendingSlot;
                environmentPendingSlot = 1 - environmentActiveSlot;
            }
            currentEnvironment = builtEnvironment;
            currentEnvironmentDepth = builtEnvironmentDepth;
            currentPan = builtPan;
            currentDepth = builtDepth;
            currentFocal = builtFocal;
            currentWetSend = builtWetSend;
            focalTransitionActive = false;
            spatialTransitionKind = 0;
            spatialTransitionState = 0;
            spatialBuild.finishTransition();
        }
    }
    else
    {
        for (int c = 0; c < 2; ++c)
        {
            main.addFrom (c, 0, focalBuffers[spatialActiveSlot], c, 0, numSamples);
            if (sendRuns)
                send.copyFrom (c, 0, environmentBuffers[environmentActiveSlot], c, 0, numSamples);
        }
    }

    main.applyGainRamp (0, 0, numSamples, from.divergenceLeft, target.divergenceLeft);
    main.applyGainRamp (1, 0, numSamples, from.divergenceRight, target.divergenceRight);
    applyOutputGain();

    if (sendIsStereo)
        applyRamp (sendMix, send, numSamples);

    if (bypassFading)
        fadeToDry (main, send, numSamples, from.output, target.output);
}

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

void OstrelAudioProcessor::startSpatialTransition()
{
    if (builtFocal != currentFocal)
    {
        spatialTransitionKind = 2;
        focalTransitionActive = true;
        VeyraFocalTransitionModel timing;
        timing.spec (currentFocal, builtFocal);
        focalTransitionTotalMs = timing.durationMs;
        focalTransitionKneeMs = timing.kneeMs;
        focalTransitionSmooth = timing.smoothCurve != 0;
        spatialTransitionState = 2;
        spatialFadePosition = 0;
        spatialFadeLength = juce::jmax (1, roundHalfAwayFromZero (currentSampleRate * focalTransitionTotalMs * 0.001));
        return;
    }

    focalTransitionActive = false;
    spatialTransitionState = 1;

    const bool roomChanged = builtEnvironment != currentEnvironment || builtWetSend != currentWetSend;
    const bool positionChanged = std::abs (builtPan - currentPan) > changeThreshold
                              || std::abs (builtDepth - currentDepth) > changeThreshold;

    if (! roomChanged && positionChanged)
    {
        spatialTransitionKind = 1;
        spatialWarmupRemaining = juce::jmax (4 * preparedBlockSize, primingWarmUp());
    }
    else
    {
        spatialTransitionKind = 0;
        spatialWarmupRemaining = roundHalfAwayFromZero (currentSampleRate * 0.1);
    }
}
