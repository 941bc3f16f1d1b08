#pragma once

#include "Automation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** Drives a prepared plug-in through a whole file as a host does: automation applied before
    every block, a silent pre-roll so that the first heard block already has the set
    parameters' kernels, latency removed, and a tail rendered until the output has died away.

    Offline, everything runs on the calling (message) thread and the plug-in builds its kernels
    inline. In real time a worker thread plays the host's audio thread, one block per block of
    wall time, while the calling thread runs the host's message loop (parameter hand-over to the
    edit controller; a JUCE plug-in on Linux builds its kernels on a message thread of its own);
    the sink and progress callbacks are then called on that worker. */
class RenderSession
{
public:
    /** -90 dBFS: far below anything heard in a bounce. */
    static constexpr float defaultSilence = 3.1622776e-5f;

    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int outputChannels = 2; // 4 with the send bus
        bool realtime = false;
        /** Below this peak a tail block counts as silent and the render may end. */
        float silence = defaultSilence;
    };

    /** Fills destination with the next numSamples input samples, in order from the first;
        asked only for samples before the input's length. */
    using Source = std::function<void (float* destination, int numSamples)>;
    /** Output in blocks: channels 0-1 the main output, 2-3 the send when enabled. */
    using Sink = std::function<void (const juce::AudioBuffer<float>& block, int numSamples)>;
    /** Samples written so far and the length the render expects to reach. */
    using Progress = std::function<void (juce::int64 done, juce::int64 expected)>;

    RenderSession (juce::AudioPluginInstance& plugin, const Settings& settings,
                   const std::vector<std::unique_ptr<AutomationLane>>& lanes);

    /** Renders inputLength samples of the source plus the tail; returns the number of samples
        handed to the sink. Call on the message thread, after prepareToPlay. Rethrows what the
        source or the sink throws. */
    juce::int64 run (juce::int64 inputLength, const Source& source, const Sink& sink, const Progress& progress);

    /** The shortest tail, in samples, that the render adds after the input. */
    juce::int64 minimumTailSamples() const;

private:
    juce::int64 renderAll (juce::int64 inputLength, const Source& source, const Sink& sink, const Progress& progress);
    void applyAutomation (double seconds);
    void paceTo (juce::int64 samplesProcessed);

    juce::AudioPluginInstance& plugin;
    Settings settings;
    const std::vector<std::unique_ptr<AutomationLane>>& lanes;
    double startTimeMs = 0.0;
};
