#pragma once

#include <juce_core/juce_core.h>

/** A one-line bar on standard error with the percentage and the real-time factor. It appears
    only on a terminal and only once a render has taken a second, so short renders and
    captured output stay clean. Called from the render thread only. */
class ProgressBar
{
public:
    ProgressBar (bool enabled, double sampleRate);
    ~ProgressBar();

    void update (juce::int64 samplesDone, juce::int64 samplesExpected);
    /** Shows the bar full, if it is showing, and ends its line. */
    void finish (juce::int64 samplesDone);

private:
    void draw (juce::int64 samplesDone, double fraction);

    const bool enabled;
    const double sampleRate;
    const double startMs;
    double lastDrawMs = 0.0;
    bool drawn = false;
};
