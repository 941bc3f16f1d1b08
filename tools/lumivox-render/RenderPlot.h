#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Short-time energies of the main output's two channels, gathered while rendering.
    Render thread only; preallocates so that adding a block rarely allocates. */
class LevelTrace
{
public:
    static constexpr double windowSeconds = 0.01;

    LevelTrace (double sampleRate, double expectedSeconds);

    /** Channels 0 (left) and 1 (right) of the block. */
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    struct Window
    {
        float left, right; // mean square
    };

    const std::vector<Window>& getWindows() const noexcept { return windows; }

private:
    const int windowLength;
    std::vector<Window> windows;
    double sumLeft = 0.0, sumRight = 0.0;
    int filled = 0;
};

/** What the picture says besides the levels. */
struct PlotDescription
{
    struct Lane
    {
        juce::String label;                     // "pan (Pan)"
        std::vector<juce::Point<float>> points; // seconds, normalised value
        juce::StringArray pointTexts;           // the plug-in's text at each point
    };

    juce::String title;
    juce::StringArray details; // one line each: settings, mode
    double inputSeconds = 0.0;
    std::vector<Lane> lanes;
};

/** Levels of left and right, their difference, and the automated parameters over one time
    axis. Needs no display. */
juce::Image drawRenderPlot (const LevelTrace& trace, const PlotDescription& description);
