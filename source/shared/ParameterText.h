#pragma once

#include <juce_core/juce_core.h>

/** Value texts the host and the editor show. Each takes the value in the parameter's own
    units; the maximum length is ignored. */
juce::String formatPan (float value, int maximumLength = 0);
juce::String formatPercent (float value, int maximumLength = 0);
juce::String formatDecibels (float value, int maximumLength = 0);

/** Echo time in milliseconds: the normalised value squared times 500. */
struct DelayTimeText
{
    juce::String operator() (float value, int maximumLength = 0) const;
};

/** Halves away from zero, as every choice and readout of the plug-in rounds. */
int roundHalfAwayFromZero (double value) noexcept;

/** The environment choices, in index order; index 15 renders as index 0. */
juce::StringArray environmentChoiceNames();
juce::StringArray focalChoiceNames();
