// Preparation, on the host's thread and never during a block: buildLock is held and
// prepared is false throughout, so no build or block sees a half-prepared instance. It leaves
// both slots of every pair holding the current settings' kernels, and every crossfade idle.

#include "dsp/KernelResampling.h"
#include "models/ModelFileReading.h"
#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"

void OstrelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The host's thread is not the message thread: no build may start, and none may still be
    // running, while the settings, buffers, history, models and engines are rewritten.
    KernelBuildWaker::remove (*this);
    cancelPendingUpdate();
    const juce::ScopedLock buildExclusion (buildLock);
    prepared.store (false, std::memory_order_release);

    // A host that announces no block size still gets working buffers; larger host blocks are
    // rendered in chunks of at most this size.
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    preparedBlockSize = juce::jmin (samplesPerBlock > 0 ? samplesPerBlock : 512, largestRenderChunk);

    for (auto* buffer : { &delayBuffers[0], &delayBuffers[1], &focalBuffers[0], &focalBuffers[1],
                          &environmentBuffers[0], &environmentBuffers[1], &inputBuffer })
        buffer->setSize (2, preparedBlockSize, false, false, true);
    dryBuffer.setSize (2, preparedBlockSize, false, false, true);

    convolver.prepare (engineSlotCount, kernelLengthAtRate (longestKernelSamples, 48000.0, currentSampleRate),
                       PartitionedConvolver::headSizeFor (preparedBlockSize),
                       kernelLengthAtRate (typicalKernelSamples, 48000.0, currentSampleRate));

    loadModels();

    auto& now = currentSpatial;
    now.pan = raw.pan->load();
    now.focal = roundHalfAwayFromZero (raw.focal->load());
    now.depth = raw.depth->load();
    currentDelayTime = raw.delayTime->load();

    if (delayModelLoaded)
    {
        loadDelayKernel (0, currentDelayTime);
        loadDelayKernel (1, currentDelayTime);
    }

    now.environment = renderedEnvironmentIndex (roundHalfAwayFromZero (raw.environment->load()));
    now.environmentDepth = now.depth;
    now.wetSend = raw.wetSend->load() >= 0.5f;

    requestedSpatial.store (now);
    builtSpatial = now;
    requestedDelayTime = currentDelayTime;

    if (environmentModelLoaded && runtimeModelLoaded)
    {
        for (size_t slot = 0; slot < 2; ++slot)
            loadEnvironmentKernels (slot, slot, true, now.pan, now.environmentDepth, now.focal, now.environment,
                                    now.wetSend);
    }

    convolver.reset();

    delayActiveSlot = 0;
    delayPendingSlot = 1;
    delayCrossfade.reset();
    delayBuild.reset();

    spatialActiveSlot = environmentActiveSlot = 0;
    spatialPendingSlot = environmentPendingSlot = 1;
    builtEnvironmentChanges = false;
    spatialCrossfade.reset();
    spatialChange = SpatialChange::room;
    focalTiming = {};
    spatialBuild.reset();
    builtSpatialSimilarity = builtEnvironmentSimilarity = KernelSimilarity {};
    lastGainsValid = false;

    // A session opens in the state it was saved in: no fade at the start.
    bypassMix.reset (currentSampleRate, switchFadeSeconds);
    bypassMix.setCurrentAndTargetValue (raw.softBypass->load() >= 0.5f ? 1.0f : 0.0f);
    sendMix.reset (currentSampleRate, switchFadeSeconds);
    sendMix.setCurrentAndTargetValue (raw.sendToReverb->load() >= 0.5f ? 1.0f : 0.0f);
    enginesNeedReset = enginesRestedInBypass = fadingInFromRest = false;
    silentSamples = 0;
    ringOutSamples = convolver.getMaxKernelLength() + 3 * PartitionedConvolver::largestPartition;

    prepared.store (true, std::memory_order_release);
    KernelBuildWaker::add (*this);
}

void OstrelAudioProcessor::loadModels()
{
    using ModelFileReading::findModelFile;

    const auto runtimeFile = findModelFile (VeyraFocalModel::fileName);
    const auto runtime = SharedModelFile<VeyraFocalModel>::load (runtimeFile);
    focalModel = runtime.model;
    runtimeModelLoaded = runtime.message.isEmpty() && focalModel->ready;

    const auto delayFile = findModelFile (VeyraDelayModel::fileName);
    const auto delay = SharedModelFile<VeyraDelayModel>::load (delayFile);
    delayModel = delay.model;
    delayModelLoaded = delay.message.isEmpty() && delayModel->ready;

    const auto environmentFile = findModelFile (VeyraEnvironmentModel::fileName);
    const auto environment = SharedModelFile<VeyraEnvironmentModel>::load (environmentFile);
    environmentModel = environment.model;
    environmentModelLoaded = environment.message.isEmpty() && environmentModel->ready;

    const auto status = ModelFileReading::composeStatusText (runtime.message, delay.message, environment.message);
    juce::File faultyFile;
    if (! runtimeModelLoaded)
        faultyFile = runtimeFile;
    else if (! delayModelLoaded)
        faultyFile = delayFile;
    else if (! environmentModelLoaded)
        faultyFile = environmentFile;

    setStatusText (status);
    setModelFault (faultyFile == juce::File() ? juce::String() : status, faultyFile);
}

void OstrelAudioProcessor::setModelsLoaded (bool runtime, bool delay, bool environment, const juce::String& status)
{
    runtimeModelLoaded = runtime;
    delayModelLoaded = delay;
    environmentModelLoaded = environment;
    setStatusText (status);
    setModelFault (runtime && delay && environment ? juce::String() : status, {});
}

void OstrelAudioProcessor::releaseResources()
{
    KernelBuildWaker::remove (*this);
    cancelPendingUpdate();
    const juce::ScopedLock buildExclusion (buildLock);
    prepared.store (false, std::memory_order_release);
    convolver.reset();
}
