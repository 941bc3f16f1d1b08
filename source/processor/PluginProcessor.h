#pragma once

#include "dsp/PartitionedConvolver.h"
#include "shared/ParameterIds.h"
#include "models/VeyraDelayModel.h"
#include "models/VeyraEnvironmentModel.h"
#include "models/VeyraFocalModel.h"
#include "models/SharedModelFile.h"
#include "processor/VeyraFocalTransitionModel.h"
#include "processor/KernelBuildHandshake.h"
#include "processor/CrossfadeWeights.h"
#include "processor/KernelCrossfade.h"
#include "processor/SpatialSettings.h"
#include "processor/EditRequestLook.h"
#include "processor/InstanceDirectory.h"
#include "processor/KernelBuildWaker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>

/** The Lumivox processor: places a mono source in a stereo image by convolution.

    Threads:
    - audio thread: processBlock and the three request calls. It never locks, waits or
      allocates, except while it builds a kernel inline when the host renders offline.
    - message thread: handleAsyncUpdate (the kernel builder) and the editor, which reads
      the status text through getStatusText.
    - prepareToPlay / releaseResources / construction: whichever thread the host uses,
      never concurrently with processBlock, but concurrently with the message thread. They
      hold buildLock throughout, and a build runs only under it, so no build ever sees the
      engines, buffers, history or models half-prepared.
    The audio thread and the builder share two atomic hand-shakes (KernelBuildHandshake): the
    echo pair's, and one for the focal and room pairs together, with the requested and built
    kernel values each orders; a built kernel reaches the audio thread through the
    convolver's own lock-free hand-over.
*/
class OstrelAudioProcessor : public juce::AudioProcessor,
                             public juce::AsyncUpdater,
                             private KernelBuildWaker::Client,
                             private EditRequestLook::Client
{
public:
    OstrelAudioProcessor();
    ~OstrelAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** The host's own bypass: the source on both channels, faded like the soft bypass. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Lumivox"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Prototype"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The track's name and colour, from the host: they name this instance in the other
        instances' windows. Any thread but the audio thread. */
    void updateTrackProperties (const TrackProperties&) override;

    //==============================================================================
    /** This instance's place among the instances of the process (-1 when the table was full). */
    int getDirectorySlot() const noexcept { return directoryListing.getSlot(); }

    /** Whether the window shows the other instances' sources. Saved with the state, but not a
        parameter: the host neither automates nor lists it. On unless a state says otherwise. */
    bool isShowingOtherInstances() const noexcept { return showOtherInstances.load(); }
    void setShowingOtherInstances (bool shouldShow);

    /** The locks of this instance's open window, which hold for other windows' edits too.
        Message thread. */
    void setWindowLocks (bool panLocked, bool depthLocked) noexcept;

    /** Message thread, on the edit look's timer: applies the pan and depth edits other windows
        left for this instance, as this instance's own host-visible change gestures. */
    void applyEditRequests() override;

    //==============================================================================
    /** The kernel builder: builds requested kernels into the pending slots. */
    void handleAsyncUpdate() override;

    void requestDelayKernelIfNeeded (float delayTime);
    void requestEnvironmentKernelIfNeeded (float pan, float depth, int focal, int environment, bool wet);
    void servicePendingKernelBuildForNonRealtime();
    /** The spatial kernel into focal slot `slot`, and the room's into environment slot
        `environmentSlot` when environmentChanges. */
    void loadEnvironmentKernels (size_t slot, size_t environmentSlot, bool environmentChanges, float pan, float depth,
                                 int focal, int environment, bool wet);
    void loadDelayKernel (size_t slot, float delayTime);

    /** Stops skipping the engines on silent input, for comparing against the full render.
        Call before prepareToPlay. */
    void setSilenceSkipping (bool shouldSkip) noexcept { silenceSkipping = shouldSkip; }

    /** A copy of the status line, taken under statusLock. */
    juce::String getStatusText() const;

    /** Why the last preparation left the plug-in dry: the failing model's message (the status
        line) and the file it read; an empty message when all three models loaded or none was
        read yet. Taken under statusLock. */
    struct ModelFault
    {
        juce::String message;
        juce::File file;
    };
    ModelFault getModelFault() const;

    bool isRuntimeModelLoaded() const noexcept { return runtimeModelLoaded; }
    bool isDelayModelLoaded() const noexcept { return delayModelLoaded; }
    bool isEnvironmentModelLoaded() const noexcept { return environmentModelLoaded; }

    /** Longest impulse the engines can hold, at 48 kHz. */
    static constexpr int longestKernelSamples = 24000;
    /** A room's impulses and the focal kernels made for a room, at 48 kHz: what the engine's
        layout is made cheapest for. */
    static constexpr int typicalKernelSamples = 4096;

    /** The largest block the render path runs at once: larger host blocks are rendered in
        chunks of at most this size, so the scratch buffers stay small. */
    static constexpr int largestRenderChunk = 4096;

    /** How long the bypass and the send switch fade. */
    static constexpr double switchFadeSeconds = 0.02;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    // Shared with every instance of the process that reads the same files; replaced only by
    // prepareToPlay, read only by builds, both under buildLock.
    std::shared_ptr<const VeyraFocalModel> focalModel = SharedModelFile<VeyraFocalModel>::emptyModel();
    std::shared_ptr<const VeyraDelayModel> delayModel = SharedModelFile<VeyraDelayModel>::emptyModel();
    std::shared_ptr<const VeyraEnvironmentModel> environmentModel = SharedModelFile<VeyraEnvironmentModel>::emptyModel();

protected:
    /** Reads the three model files and sets the loaded flags and the status text. Tests
        override it to install small in-memory models. Called only from prepareToPlay. */
    virtual void loadModels();
    void setModelsLoaded (bool runtime, bool delay, bool environment, const juce::String& status);

private:
    /** Engine slots of the one convolver: each pair's slot 0 and slot 1. */
    static constexpr int delayEngineSlot = 0, focalEngineSlot = 2, environmentEngineSlot = 4, engineSlotCount = 6;

    using BufferPair = std::array<juce::AudioBuffer<float>, 2>;

    struct ParameterSnapshot;
    ParameterSnapshot readParameterSnapshot() noexcept;

    /** A gain in decibels as a factor, worked out again only when the decibels change: every
        block of every instance reads it, silent ones too. */
    struct DecibelGain
    {
        float decibels = 0.0f;
        float factor = 1.0f;
        float operator() (float newDecibels) noexcept;
    };
    DecibelGain inputGainFactor, outputGainFactor;
    void renderBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    void renderChunk (juce::AudioBuffer<float>& buffer, bool bypassedByHost);

    // The stages of renderChunk, in the order it runs them.
    struct Chunk;
    struct GainRamp;
    GainRamp rampGainsTowards (const ParameterSnapshot&) noexcept;
    /** Wholly bypassed, models missing or no stereo output: true when the chunk is done. */
    bool renderWithoutEngines (Chunk&, const GainRamp&, bool bypassed) noexcept;
    /** Rests the engines on rung-out input and resets them when sound returns; true when
        their output is exactly zero this chunk. */
    bool restOrWakeEngines (const Chunk&, bool bypassFading) noexcept;
    void captureBypassFade (const Chunk&) noexcept;
    void requestKernels (const ParameterSnapshot&);
    /** Starts the transition of each pair whose build is done. */
    void takeBuiltKernels() noexcept;
    void startSpatialTransition() noexcept;
    int unheardDuringWarmUp (int warmUp) const noexcept;
    bool nothingLeftToHear (const Chunk&, bool bypassFading) const noexcept;
    void feedEngines (Chunk&, const GainRamp&) noexcept;
    void convolve (const Chunk&, bool rungOut) noexcept;
    void mixEcho (Chunk&, const GainRamp&) noexcept;
    void mixSpatial (Chunk&) noexcept;
    void crossfadeSpatial (Chunk&) noexcept;
    void finishOutput (Chunk&, const GainRamp&, bool bypassFading) noexcept;

    static void applyRamp (juce::SmoothedValue<float>& ramp, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** Counts silent input; true when this block and enough before it were silent for every
        engine output to be exactly zero. */
    bool inputHasRungOut (const float* input, int numSamples) noexcept;
    void fadeToDry (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& send, int numSamples,
                    float outputGainFrom, float outputGainTo) noexcept;
    void buildRequestedKernels();
    /** The least warm-up of a pan or depth transition, while the pending kernels are not heard. */
    int primingWarmUp() const noexcept;
    void wakeBuilderIfRequested() override;
    /** Stored values of the parameters (or defaults, for those it lacks or when null), in host order. */
    void replaceParameterTree (const juce::XmlElement* stored);
    void setStatusText (const juce::String& text);
    void setModelFault (const juce::String& message, const juce::File& file);
    std::unique_ptr<PartitionedConvolver::Kernel> makeKernel (const juce::AudioBuffer<float>& kernel) const;
    void loadKernel (int engineSlot, const juce::AudioBuffer<float>& kernel);

    // Every kernel of the three pairs in one engine: the input is transformed once for all of
    // them, and a slot that gets a kernel or runs again is primed from the shared input history.
    PartitionedConvolver convolver;

    BufferPair delayBuffers;
    BufferPair focalBuffers;
    BufferPair environmentBuffers;
    juce::AudioBuffer<float> inputBuffer;

    //============================================================================== kernel state
    struct RawParameters
    {
        std::atomic<float>* pan = nullptr;
        std::atomic<float>* depth = nullptr;
        std::atomic<float>* focal = nullptr;
        std::atomic<float>* delayTime = nullptr;
        std::atomic<float>* delayLevel = nullptr;
        std::atomic<float>* environment = nullptr;
        std::atomic<float>* wetSend = nullptr;
        std::atomic<float>* sendToReverb = nullptr;
        std::atomic<float>* softBypass = nullptr;
        std::atomic<float>* inputGain = nullptr;
        std::atomic<float>* outputGain = nullptr;
        std::atomic<float>* divergenceManual = nullptr;
        std::atomic<float>* divergence = nullptr;
    };
    RawParameters raw;

    std::atomic<bool> prepared { false };
    int preparedBlockSize = 0;
    double currentSampleRate = 48000.0;
    bool runtimeModelLoaded = false;
    bool delayModelLoaded = false;
    bool environmentModelLoaded = false;

    size_t delayActiveSlot = 0;
    size_t delayPendingSlot = 1;
    KernelCrossfade delayCrossfade;
    float currentDelayTime = 0.0f;
    std::atomic<float> requestedDelayTime { 0.0f };
    KernelBuildHandshake delayBuild;

    size_t spatialActiveSlot = 0;
    size_t spatialPendingSlot = 1;
    // The room's kernels change less often than the spatial ones and take turns on their own.
    size_t environmentActiveSlot = 0;
    size_t environmentPendingSlot = 1;
    bool builtEnvironmentChanges = false; // whether the transition being played changes the room's kernel

    /** What a spatial transition plays, which sets its warm-up and the shape of its fade.
        - room: a room or wet-switch change (with a move or without), or anything else that
          is neither of the two below; equal power after a warm-up of 0.1 s.
        - position: pan or depth only; alike kernels, a short linear fade once the engine has
          primed them.
        - focal: the focal modes' own timing, fading from the block that takes the kernels. */
    enum class SpatialChange
    {
        room,
        position,
        focal
    };
    KernelCrossfade spatialCrossfade;
    SpatialChange spatialChange = SpatialChange::room;
    VeyraFocalTransitionModel focalTiming; // of the focal change being played

    // Audio thread: what plays (current) and what the pending slots hold once a build is
    // taken (built, written by the builder before publish()). The builder also reads current
    // after tryClaim(): the audio thread changes it only while its pair is playing.
    SpatialSettings currentSpatial, builtSpatial;
    RequestedSpatialSettings requestedSpatial;

    // How alike the kernels of the two slots sound, measured by the build: the crossfade keeps
    // the level of what it joins (see CrossfadeWeights.h).
    KernelSimilarity builtSpatialSimilarity, builtEnvironmentSimilarity;
    // The impulses (at 48 kHz) in each spatial slot, which the next build compares with.
    std::array<juce::AudioBuffer<float>, 2> slotSpatialImpulses, slotEnvironmentImpulses;

    KernelBuildHandshake spatialBuild;

    // Last block's gains, which this block's ramp starts from.
    struct BlockGains
    {
        float input, output, echo, echoCrossed, divergenceLeft, divergenceRight;
    };
    BlockGains lastGains {};
    bool lastGainsValid = false;

    // 1 where the dry source is heard (bypass), 0 where the render is; the engines run until
    // the ramp reaches 1, and start from silence when it leaves 1.
    juce::SmoothedValue<float> bypassMix;
    // 1 while the send carries the reflections.
    juce::SmoothedValue<float> sendMix;
    // The engines skipped blocks (bypassed, or silent input): their history is stale.
    bool enginesNeedReset = false;
    bool enginesRestedInBypass = false;
    bool fadingInFromRest = false;
    // Channel 0: the dry source of a bypass fade; channel 1: the fade's weights.
    juce::AudioBuffer<float> dryBuffer;

    // Silent input samples in a row, up to ringOutSamples: the longest kernel and the engine's
    // partition delays.
    int silentSamples = 0;
    int ringOutSamples = 0;
    bool silenceSkipping = true;

    // Held by prepareToPlay, releaseResources and every build. The message thread only tries
    // it (a build that loses to a preparation is superseded by it); the audio thread takes it
    // only for an inline offline build, which never overlaps a preparation.
    juce::CriticalSection buildLock;

    juce::String statusText { "Model not prepared" };
    juce::String modelFault;
    juce::File modelFaultFile;
    juce::CriticalSection statusLock;

    // Written by the audio thread, which alone knows the host's bypass; read by other windows.
    std::atomic<bool> hostBypassed { false };
    std::atomic<bool> showOtherInstances { true };
    std::atomic<int> windowLocks { 0 }; // InstanceDirectory::lockPan | lockDepth
    bool editGestureOpen = false;       // message thread: another window's drag is under way
    // Last, so that it leaves the directory before anything it points to goes.
    InstanceDirectory::Membership directoryListing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelAudioProcessor)
};
