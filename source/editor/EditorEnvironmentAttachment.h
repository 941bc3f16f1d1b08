#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Binds the environment box to the environment choice by position: item i (counted from
    0) is choice i. The last choice has no item and renders as "Off", so it selects "Off"
    without writing the parameter back. A pick by the user becomes one complete change
    gesture.

    Message thread only; a change reported on another thread reaches the box
    asynchronously. Destroy it before the box. */
class EditorEnvironmentAttachment : private juce::ComboBox::Listener
{
public:
    EditorEnvironmentAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~EditorEnvironmentAttachment() override;

private:
    void showChoice (float choice);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& box;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorEnvironmentAttachment)
};
