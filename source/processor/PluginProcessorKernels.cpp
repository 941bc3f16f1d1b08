#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"
#include "models/SpatialKernelBuilder.h"

namespace
{
constexpr float changeThreshold = 0.00005f;

void loadKernel (juce::dsp::Convolution& engine, juce::AudioBuffer<float>&& kernel)
{
    engine.loadImpulseResponse (std::move (kernel), 48000.0, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

bool differs (float a, float b) noexcept
{
    return std::abs (a - b) > changeThreshold;
}

} // namespace

//==============================================================================
void OstrelAudioProcessor::loadDelayKernel (size_t slot, float delayTime)
{
    if (slot > 1 || ! delayModelLoaded)
        return;
    loadKernel (*delayEngines[slot], delayModel.makeImpulse (delayTime));
}

void OstrelAudioProcessor::loadEnvironmentKernels (size_t slot, float pan, float depth, int focal, int environment, bool wet)
{
    if (! environmentModelLoaded || ! runtimeModelLoaded || slot > 1)
        return;

    auto kernels = makeSpatialKernels (focalModel, environmentModel, pan, depth, focal, environment, wet);
    loadKernel (*focalEngines[slot], std::move (kernels.spatial));
    loadKernel (*environmentEngines[slot], std::move (kernels.environment));
}

//==============================================================================
void OstrelAudioProcessor::requestDelayKernelIfNeeded (float delayTime)
{
    if (! delayModelLoaded || delayTransitionState != 0 || delayRequestPending.load (std::memory_order_acquire))
        return;

    if (! differs (delayTime, currentDelayTime))
        return;

    requestedDelayTime.store (delayTime, std::memory_order_relaxed);
    delayBuildInProgress.store (false, std::memory_order_relaxed);
    delayRequestPending.store (true, std::memory_order_release);
}

void OstrelAudioProcessor::requestEnvironmentKernelIfNeeded (float pan, float depth, int focal, int environment, bool wet)
{
    const int e = renderedEnvironmentIndex (environment);

    requestedPan.store (pan, std::memory_order_relaxed);
    requestedDepth.store (depth, std::memory_order_relaxed);
    requestedFocal.store (focal, std::memory_order_relaxed);
    requestedEnvironment.store (e, std::memory_order_relaxed);
    requestedEnvironmentDepth.store (depth, std::memory_order_relaxed);
    requestedWetSend.store (wet, std::memory_order_relaxed);

    if (! environmentModelLoaded || ! runtimeModelLoaded || spatialTransitionState != 0
        || spatialRequestPending.load (std::memory_order_acquire))
        return;

    if (! differs (pan, currentPan) && ! differs (depth, currentDepth) && focal == currentFocal
        && e == currentEnvironment && ! differs (depth, currentEnvironmentDepth) && wet == currentWetSend)
        return;

    spatialBuildInProgress.store (false, std::memory_order_relaxed);
    spatialRequestPending.store (true, std::memory_order_release);
}

void OstrelAudioProcessor::servicePendingKernelBuildForNonRealtime()
{
    if (! isNonRealtime())
        return;

    const bool delayWork = delayRequestPending.load (std::memory_order_acquire)
                        && ! delayBuildInProgress.load (std::memory_order_acquire);
    const bool spatialWork = spatialRequestPending.load (std::memory_order_acquire)
                          && ! spatialBuildInProgress.load (std::memory_order_acquire);

    if (! delayWork && ! spatialWork)
        return;

    // Offline there is no deadline: waiting for a build the message thread began before the
    // render went offline keeps the result the same on every run.
    cancelPendingUpdate();
    const juce::ScopedLock buildExclusion (buildLock);
    buildRequestedKernels();
}

void OstrelAudioProcessor::wakeBuilderIfRequested()
{
    if (isNonRealtime())
        return;

    const bool delayWork = delayRequestPending.load (std::memory_order_acquire)
                        && ! delayBuildInProgress.load (std::memory_order_acquire);
    const bool spatialWork = spatialRequestPending.load (std::memory_order_acquire)
                          && ! spatialBuildInProgress.load (std::memory_order_acquire);
    if (delayWork || spatialWork)
        triggerAsyncUpdate();
}

void OstrelAudioProcessor::handleAsyncUpdate()
{
    // Offline renders build inline on the audio thread, so that every run is the same.
    if (isNonRealtime())
        return;

    // A preparation in progress supersedes whatever was requested before it.
    const juce::ScopedTryLock buildExclusion (buildLock);
    if (! buildExclusion.isLocked())
        return;

    buildRequestedKernels();
}

void OstrelAudioProcessor::buildRequestedKernels()
{
    if (! prepared.load (std::memory_order_acquire))
        return;

    const PreparedSettings settings { currentSampleRate, preparedBlockSize, primingSamples };

    if (delayRequestPending.load (std::memory_order_acquire) && delayModelLoaded
        && ! delayBuildInProgress.exchange (true, std::memory_order_acq_rel))
    {
        try
        {
            if (delayPendingSlot <= 1 && delayModelLoaded)
            {
                loadDelayKernel (delayPendingSlot, requestedDelayTime.load (std::memory_order_relaxed));
                delayPrimedUpTo = primePendingEngine (*delayEngines[delayPendingSlot], settings);
            }
            delayKernelReady.store (true, std::memory_order_release);
        }
        catch (const std::bad_alloc&)
        {
            // Keep playing the active kernel; the next block asks again.
            delayBuildInProgress.store (false, std::memory_order_release);
            delayRequestPending.store (false, std::memory_order_release);
        }
    }

    if (spatialRequestPending.load (std::memory_order_acquire) && environmentModelLoaded && runtimeModelLoaded
        && ! spatialBuildInProgress.exchange (true, std::memory_order_acq_rel))
    {
        const float pan = requestedPan.load (std::memory_order_relaxed);
        const float depth = requestedEnvironmentDepth.load (std::memory_order_relaxed);
        const int focal = requestedFocal.load (std::memory_order_relaxed);
        const int environment = requestedEnvironment.load (std::memory_order_relaxed);
        const bool wet = requestedWetSend.load (std::memory_order_relaxed);
        const size_t slot = spatialPendingSlot;

        try
        {
            loadEnvironmentKernels (slot, pan, depth, focal, environment, wet);
            focalPrimedUpTo = primePendingEngine (*focalEngines[slot], settings);
            environmentPrimedUpTo = primePendingEngine (*environmentEngines[slot], settings);
            builtPan = pan;
            builtDepth = depth;
            builtFocal = focal;
            builtEnvironment = environment;
            builtEnvironmentDepth = depth;
            builtWetSend = wet;
            spatialKernelReady.store (true, std::memory_order_release);
        }
        catch (const std::bad_alloc&)
        {
            spatialBuildInProgress.store (false, std::memory_order_release);
            spatialRequestPending.store (false, std::memory_order_release);
        }
    }
}

//==============================================================================
int64_t OstrelAudioProcessor::primePendingEngine (juce::dsp::Convolution& engine, const PreparedSettings& settings)
{
    // Installs the kernel just queued for this engine now (prepare runs the loader queue),
    // instead of whenever the loader thread gets to it.
    const juce::dsp::ProcessSpec spec { settings.sampleRate, (juce::uint32) settings.blockSize, 2 };
    engine.prepare (spec);

    // The engine only remembers as much input as its kernel is long.
    const auto needed = (int64_t) juce::jmin (settings.primingSamples, engine.getCurrentIRSize() + settings.blockSize);
    juce::AudioBuffer<float> scratch (2, settings.blockSize);
    auto fed = juce::jmax (inputHistory.oldestHeld(), inputHistory.written() - needed);

    // Feed the recent input, then whatever arrived meanwhile, so that the audio thread has
    // at most a block or two left to catch up at the hand-over.
    for (int round = 0; round < 4; ++round)
    {
        const auto target = inputHistory.written();
        if (target - fed <= 0)
            break;

        while (fed < target)
        {
            const int n = (int) juce::jmin ((int64_t) settings.blockSize, target - fed);
            if (! inputHistory.read (fed, scratch.getWritePointer (0), n))
                return target; // lapped by the writer: the engine starts from what it has
            scratch.copyFrom (1, 0, scratch, 0, 0, n);
            juce::dsp::AudioBlock<float> block (scratch.getArrayOfWritePointers(), 2, (size_t) n);
            engine.process (juce::dsp::ProcessContextReplacing<float> (block));
            fed += n;
        }
    }

    return fed;
}

void OstrelAudioProcessor::catchUpPendingEngine (juce::dsp::Convolution& engine, juce::AudioBuffer<float>& scratch,
                                                 int64_t from) noexcept
{
    const auto to = inputHistory.written();
    if (to <= from || to - from > 8 * (int64_t) preparedBlockSize)
        return;

    while (from < to)
    {
        const int n = (int) juce::jmin ((int64_t) preparedBlockSize, to - from);
        if (! inputHistory.read (from, scratch.getWritePointer (0), n))
            return;
        scratch.copyFrom (1, 0, scratch, 0, 0, n);
        juce::dsp::AudioBlock<float> block (scratch.getArrayOfWritePointers(), 2, (size_t) n);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
        from += n;
    }
}
