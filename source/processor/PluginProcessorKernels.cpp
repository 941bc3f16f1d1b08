// Kernel requests and builds. The builder (the message thread, or the audio thread offline)
// writes the pending slots and the built values only between tryClaim() and publish(), and
// reads the current values only then, while the audio thread leaves them alone; the audio
// thread writes the requested values only while its pair is idle or requested.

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
std::unique_ptr<PartitionedConvolver::Kernel> OstrelAudioProcessor::makeKernel (const juce::AudioBuffer<float>& kernel) const
{
    // Impulses are recorded at 48 kHz; the engine runs at the host's rate.
    const auto atRate = kernelAtRate (kernel, 48000.0, currentSampleRate);
    return convolver.makeKernel (atRate.getArrayOfReadPointers(), atRate.getNumChannels(), atRate.getNumSamples());
}

void OstrelAudioProcessor::loadKernel (int engineSlot, const juce::AudioBuffer<float>& kernel)
{
    convolver.install (engineSlot, makeKernel (kernel));
}

void OstrelAudioProcessor::loadDelayKernel (size_t slot, float delayTime)
{
    if (slot > 1 || ! delayModelLoaded)
        return;
    loadKernel (delayEngineSlot + (int) slot, delayModel->makeImpulse (delayTime));
}

void OstrelAudioProcessor::loadEnvironmentKernels (size_t slot, size_t environmentSlot, bool environmentChanges,
                                                   float pan, float depth, int focal, int environment, bool wet)
{
    if (! environmentModelLoaded || ! runtimeModelLoaded || slot > 1 || environmentSlot > 1)
        return;

    auto kernels = makeSpatialKernels (*focalModel, *environmentModel, pan, depth, focal, environment, wet,
                                       environmentChanges);
    auto spatial = makeKernel (kernels.spatial);
    auto room = environmentChanges ? makeKernel (kernels.environment) : nullptr;

    const auto similarity = [] (const juce::AudioBuffer<float>& heard, const juce::AudioBuffer<float>& next) {
        if (heard.getNumChannels() != next.getNumChannels())
            return KernelSimilarity {};
        return KernelSimilarity::measure (heard.getArrayOfReadPointers(), heard.getNumSamples(),
                                          next.getArrayOfReadPointers(), next.getNumSamples(), next.getNumChannels());
    };
    builtSpatialSimilarity = similarity (slotSpatialImpulses[1 - slot], kernels.spatial);
    slotSpatialImpulses[slot] = std::move (kernels.spatial);
    if (environmentChanges)
    {
        builtEnvironmentSimilarity = similarity (slotEnvironmentImpulses[1 - environmentSlot], kernels.environment);
        slotEnvironmentImpulses[environmentSlot] = std::move (kernels.environment);
    }

    // A focal change crossfades from the block that takes it, with no warm-up to spread its
    // priming over: the past input its maker did not see (the room's kernel and the
    // similarities took a while) is worked out again here, so that the audio thread is left
    // only the block or two since. Other changes have warm-ups and keep what the maker did.
    if (focal != currentSpatial.focal)
        convolver.updateHistory (*spatial);
    convolver.install (focalEngineSlot + (int) slot, std::move (spatial));
    if (room != nullptr)
        convolver.install (environmentEngineSlot + (int) environmentSlot, std::move (room));
}

//==============================================================================
void OstrelAudioProcessor::requestDelayKernelIfNeeded (float delayTime)
{
    if (! delayModelLoaded || delayBuild.get() != KernelBuildHandshake::State::idle)
        return;

    if (! differs (delayTime, currentDelayTime))
        return;

    requestedDelayTime.store (delayTime, std::memory_order_relaxed);
    delayBuild.request();
}

void OstrelAudioProcessor::requestEnvironmentKernelIfNeeded (float pan, float depth, int focal, int environment, bool wet)
{
    const int e = renderedEnvironmentIndex (environment);
    if (! environmentModelLoaded || ! runtimeModelLoaded)
        return;

    // A request not yet claimed follows the parameters, so that the build plays the newest
    // values; once a build has claimed it, the values stay what it reads.
    const auto state = spatialBuild.get();
    if (state != KernelBuildHandshake::State::idle && state != KernelBuildHandshake::State::requested)
        return;

    requestedSpatial.store ({ pan, depth, focal, e, depth, wet });

    if (state != KernelBuildHandshake::State::idle)
        return;

    const auto& now = currentSpatial;
    if (! differs (pan, now.pan) && ! differs (depth, now.depth) && focal == now.focal && e == now.environment
        && ! differs (depth, now.environmentDepth) && wet == now.wetSend)
        return;

    spatialBuild.request();
}

void OstrelAudioProcessor::servicePendingKernelBuildForNonRealtime()
{
    if (! isNonRealtime())
        return;

    if (! delayBuild.isRequestedOrBuilding() && ! spatialBuild.isRequestedOrBuilding())
        return;

    // Offline there is no deadline: waiting here for a build the message thread began before
    // the render went offline puts every crossfade on the same block in every run.
    cancelPendingUpdate();
    const juce::ScopedLock buildExclusion (buildLock);
    buildRequestedKernels();
}

void OstrelAudioProcessor::wakeBuilderIfRequested()
{
    if (isNonRealtime())
        return;

    if (delayBuild.hasWorkForBuilder() || spatialBuild.hasWorkForBuilder())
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

    if (delayModelLoaded && delayBuild.tryClaim())
    {
        try
        {
            loadDelayKernel (delayPendingSlot, requestedDelayTime.load (std::memory_order_relaxed));
            delayBuild.publish();
        }
        catch (const std::bad_alloc&)
        {
            // Keep playing the active kernel; the next block asks again.
            delayBuild.abandon();
        }
    }

    if (environmentModelLoaded && runtimeModelLoaded && spatialBuild.tryClaim())
    {
        auto wanted = requestedSpatial.load();
        const auto& now = currentSpatial;

        // The room's kernel follows the room, depth and wet switch only: a pan or focal move
        // keeps the one playing, which then needs no second engine slot to prime and run.
        const bool environmentChanges = wanted.environment != now.environment
                                     || differs (wanted.environmentDepth, now.environmentDepth)
                                     || wanted.wetSend != now.wetSend;
        try
        {
            loadEnvironmentKernels (spatialPendingSlot, environmentPendingSlot, environmentChanges, wanted.pan,
                                    wanted.environmentDepth, wanted.focal, wanted.environment, wanted.wetSend);
            builtEnvironmentChanges = environmentChanges;
            // A room kernel left in place keeps its depth: small depth steps must not add up.
            if (! environmentChanges)
                wanted.environmentDepth = now.environmentDepth;
            builtSpatial = wanted;
            spatialBuild.publish();
        }
        catch (const std::bad_alloc&)
        {
            spatialBuild.abandon();
        }
    }
}
