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

    currentPan = raw.pan->load();
    currentFocal = roundHalfAwayFromZero (raw.focal->load());
    currentDepth = raw.depth->load();
    currentDelayTime = raw.delayTime->load();

    if (delayModelLoaded)
    {
        loadDelayKernel (0, currentDelayTime);
        loadDelayKernel (1, currentDelayTime);
    }

    currentEnvironment = renderedEnvironmentIndex (roundHalfAwayFromZero (raw.environment->load()));
    currentEnvironmentDepth = currentDepth;
    currentWetSend = raw.wetSend->load() >= 0.5f;

    requestedPan = builtPan = currentPan;
    requestedDepth = builtDepth = currentDepth;
    requestedFocal = builtFocal = currentFocal;
    requestedEnvironment = builtEnvironment = currentEnvironment;
    requestedEnvironmentDepth = builtEnvironmentDepth = currentEnvironmentDepth;
    requestedWetSend = builtWetSend = currentWetSend;
    requestedDelayTime = currentDelayTime;

    if (environmentModelLoaded && runtimeModelLoaded)
    {
        for (size_t slot = 0; slot < 2; ++slot)
            loadEnvironmentKernels (slot, slot, true, currentPan, currentEnvironmentDepth, currentFocal,
                                    currentEnvironment, currentWetSend);
    }

    convolver.reset();

    delayActiveSlot = 0;
    delayPendingSlot = 1;
    delayTransitionState = 0;
    delayBuild.reset();

    spatialActiveSlot = environmentActiveSlot = 0;
    spatialPendingSlot = environmentPendingSlot = 1;
    builtEnvironmentChanges = false;
    spatialTransitionState = 0;
    spatialTransitionKind = 0;
    spatialBuild.reset();
    builtSpatialSimilarity = builtEnvironmentSimilarity = KernelSimilarity {};
    focalTransitionActive = false;
    focalTransitionTotalMs = 0.0;
    focalTransitionKneeMs = 0.0;
    focalTransitionSmooth = false;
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
