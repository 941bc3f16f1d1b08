#pragma once

#include <juce_core/juce_core.h>

#include <optional>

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

/** Readers of typed text, the inverses of the texts above: a number in the unit the text
    shows, the unit itself optional ("50 %", "50", "+3.5 dB", "250ms"), limited to the
    parameter's range and returned in the parameter's own units. Nothing when the text holds
    no readable number, so that the caller can keep the value it had. */
std::optional<float> readPan (const juce::String& text);       // "+" is right: "+50 %" gives 0.25
std::optional<float> readPercent (const juce::String& text);   // 0 to 1
std::optional<float> readDelayTime (const juce::String& text); // milliseconds to 0 to 1
std::optional<float> readDecibels (const juce::String& text, float minimum, float maximum);

/** The index of a choice name, ignoring case and surrounding spaces; nothing when none matches. */
std::optional<int> readChoice (const juce::StringArray& choices, const juce::String& text);

/** Halves away from zero, as every choice and readout of the plug-in rounds. */
int roundHalfAwayFromZero (double value) noexcept;

/** The environment choices, in index order; index 15 renders as index 0. */
juce::StringArray environmentChoiceNames();
juce::StringArray focalChoiceNames();
