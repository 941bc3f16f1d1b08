#pragma once

#include "PluginProcessor.h"

/** Placeholder editor until the real window lands. */
class OstrelAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit OstrelAudioProcessorEditor (OstrelAudioProcessor& p)
        : juce::GenericAudioProcessorEditor (p) {}
};
