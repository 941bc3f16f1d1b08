#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"
#include "models/SpatialKernelBuilder.h"
#include "dsp/KernelResampling.h"

namespace
{
constexpr float changeThreshold = 0.00005f;

bool differs (float a, float b) noexcept
{
    return std::abs (a - b) > changeThreshold;
}

} // namespace

//==============================================================================
void OstrelAudioProcessor::loadKernel (int engineSlot, const juce::AudioBuffer<float>& kernel)
{
    // Impulses are recorded at 48 kHz; the engine runs at the host's rate.
    const auto atRate = kernelAtRate (kernel, 48000.0, currentSampleRate);
    convolver.install (engineSlot, convolver.makeKernel (atRate.getArrayOfReadPointers(), atRate.getNumChannels(),
                                                         atRate.getNumSamples()));
}

void OstrelAudioProcessor::loadDelayKernel (size_t slot, float delayTime)
{
    if (slot > 1 || ! delayModelLoaded)
        return;
    loadKernel (delayEngineSlot + (int) slot, delayModel->makeImpulse (delayTime));
}

void OstrelAudioProcessor::loadEnvironmentKernels (size_t slot, float pan, float depth, int focal, int environment, bool wet)
{
    if (! environmentModelLoaded || ! runtimeModelLoaded || slot > 1)
        return;

    const auto kernels = makeSpatialKernels (*focalModel, *environmentModel, pan, depth, focal, environment, wet);
    loadKernel (focalEngineSlot + (int) slot, kernels.spatial);
    loadKernel (environmentEngineSlot + (int) slot, kernels.environment);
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

    // Kernels replaced by the audio thread are freed here, never there.
    convolver.releaseRetiredKernels();

    if (delayRequestPending.load (std::memory_order_acquire) && delayModelLoaded
        && ! delayBuildInProgress.exchange (true, std::memory_order_acq_rel))
    {
        try
        {
            if (delayPendingSlot <= 1 && delayModelLoaded)
                loadDelayKernel (delayPendingSlot, requestedDelayTime.load (std::memory_order_relaxed));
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
