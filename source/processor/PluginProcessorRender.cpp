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

OstrelAudioProcessor::ParameterSnapshot OstrelAudioProcessor::readParameterSnapshot() const noexcept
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
    s.inputGain = gainFromDecibels (raw.inputGain->load());
    s.outputGain = gainFromDecibels (raw.outputGain->load());
    const bool manual = raw.divergenceManual->load() >= 0.5f;
    s.divergence = manual ? raw.divergence->load() : 0.0f;
    return s;
}

void OstrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (! prepared.load (std::memory_order_acquire))
    {
        buffer.clear();
        return;
    }

    const int total = buffer.getNumSamples();
    if (total <= preparedBlockSize)
    {
        renderChunk (buffer);
        return;
    }

    // Hosts may send more than they announced, and blocks beyond the largest chunk: render them
    // as consecutive prepared-size chunks.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, juce::jmin (preparedBlockSize, total - start));
        renderChunk (chunk);
    }
}

void OstrelAudioProcessor::renderChunk (juce::AudioBuffer<float>& buffer)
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

    if (p.softBypass || ! runtimeModelLoaded || ! delayModelLoaded || ! environmentModelLoaded)
    {
        if (main.getNumChannels() >= 2 && numSamples > 0)
            main.copyFrom (1, 0, main, 0, 0, numSamples);
        applyOutputGain();
        return;
    }

    if (main.getNumChannels() < 2 || numSamples == 0)
    {
        main.clear();
        return;
    }

    requestDelayKernelIfNeeded (p.delayTime);
    requestEnvironmentKernelIfNeeded (p.pan, p.depth, p.focal, p.environment, p.wetSend);
    servicePendingKernelBuildForNonRealtime();

    if (delayKernelReady.exchange (false, std::memory_order_acq_rel))
    {
        delayTransitionState = 1;
        delayWarmupRemaining = roundHalfAwayFromZero (currentSampleRate * 0.1);
    }

    if (spatialKernelReady.exchange (false, std::memory_order_acq_rel))
        startSpatialTransition();

    inputBuffer.copyFrom (0, 0, main, 0, 0, numSamples);
    inputBuffer.applyGainRamp (0, 0, numSamples, from.input, target.input);
    main.clear();

    const bool sendIsStereo = send.getNumChannels() == 2;
    const bool sendOn = p.sendToReverb && sendIsStereo;

    // Pending slots run only while their transition does; the convolver primes a slot from the
    // shared input history whenever it starts to run again.
    std::array<float*, 2 * PartitionedConvolver::maxSlots> outputs {};
    routeSlot (outputs, delayEngineSlot + (int) delayActiveSlot, delayBuffers[delayActiveSlot]);
    if (delayTransitionState != 0)
        routeSlot (outputs, delayEngineSlot + (int) delayPendingSlot, delayBuffers[delayPendingSlot]);

    routeSlot (outputs, focalEngineSlot + (int) spatialActiveSlot, focalBuffers[spatialActiveSlot]);
    if (sendIsStereo)
        routeSlot (outputs, environmentEngineSlot + (int) spatialActiveSlot, environmentBuffers[spatialActiveSlot]);
    if (spatialTransitionState != 0)
    {
        routeSlot (outputs, focalEngineSlot + (int) spatialPendingSlot, focalBuffers[spatialPendingSlot]);
        if (sendIsStereo)
            routeSlot (outputs, environmentEngineSlot + (int) spatialPendingSlot, environmentBuffers[spatialPendingSlot]);
    }

    convolver.process (inputBuffer.getReadPointer (0), outputs.data(), numSamples);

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
            delayRequestPending.store (false, std::memory_order_release);
            delayBuildInProgress.store (false, std::memory_order_release);
            delayTransitionState = 0;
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
        const auto& activeEnvironment = environmentBuffers[spatialActiveSlot];
        const auto& pendingEnvironment = environmentBuffers[spatialPendingSlot];

        for (int i = 0; i < numSamples; ++i)
        {
            float oldWeight, newWeight;
            const int position = spatialFadePosition + i;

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
                }
            }

            for (int c = 0; c < 2; ++c)
            {
                main.getWritePointer (c)[i] += oldWeight * activeFocal.getSample (c, i) + newWeight * pendingFocal.getSample (c, i);
                if (sendOn)
                    send.getWritePointer (c)[i] = oldWeight * activeEnvironment.getSample (c, i)
                                                + newWeight * pendingEnvironment.getSample (c, i);
            }
        }

        spatialFadePosition += numSamples;
        if (spatialFadePosition >= spatialFadeLength)
        {
            spatialActiveSlot = spatialPendingSlot;
            spatialPendingSlot = 1 - spatialActiveSlot;
            currentEnvironment = builtEnvironment;
            currentEnvironmentDepth = builtEnvironmentDepth;
            currentPan = builtPan;
            currentDepth = builtDepth;
            currentFocal = builtFocal;
            currentWetSend = builtWetSend;
            spatialRequestPending.store (false, std::memory_order_release);
            spatialBuildInProgress.store (false, std::memory_order_release);
            focalTransitionActive = false;
            spatialTransitionKind = 0;
            spatialTransitionState = 0;
        }
    }
    else
    {
        for (int c = 0; c < 2; ++c)
        {
            main.addFrom (c, 0, focalBuffers[spatialActiveSlot], c, 0, numSamples);
            if (sendOn)
                send.copyFrom (c, 0, environmentBuffers[spatialActiveSlot], c, 0, numSamples);
        }
    }

    main.applyGainRamp (0, 0, numSamples, from.divergenceLeft, target.divergenceLeft);
    main.applyGainRamp (1, 0, numSamples, from.divergenceRight, target.divergenceRight);
    applyOutputGain();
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
        spatialWarmupRemaining = juce::jmax (1, 4 * preparedBlockSize);
    }
    else
    {
        spatialTransitionKind = 0;
        spatialWarmupRemaining = roundHalfAwayFromZero (currentSampleRate * 0.1);
    }
}
