#pragma once

#include "editor/EditorEnvironmentAttachment.h"
#include "processor/PluginProcessor.h"
#include "editor/VeyraLookAndFeel.h"
#include "editor/VeyraSpatialCanvas.h"

#include <array>
#include <memory>

/** The plug-in window: the spatial canvas, every control bound to its parameter, the status
    line and the live readout.

    Message thread only. It reads and writes parameters only through the processor's tree
    and reads the status text through getStatusText. Members are declared in the order in
    which they must be built: the look and feel first so that it outlives every component
    using it, the attachments last so that they go before the controls they are bound to. */
class OstrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    explicit OstrelAudioProcessorEditor (OstrelAudioProcessor&);
    ~OstrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The 50 ms poll: lights the focal and AUTO/MANUAL buttons, dims divergence in
        automatic mode, shows the status text and repaints the readout. */
    void timerCallback() override;

    void drawPanel (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title) const;

    /** What the status line shows for a status text: nothing once the models say "ready"
        (in any case), otherwise the text unchanged. */
    static juce::String statusLineText (const juce::String& status);

private:
    friend struct EditorTestProbe;

    void configureCaption (juce::Label& label, const juce::String& caption);
    void configureLinearSlider (juce::Slider&, juce::Label&, const juce::String& caption);
    void configureRotarySlider (juce::Slider&, juce::Label&, const juce::String& caption);
    void configureButton (juce::TextButton&, const juce::String& text, const juce::String& componentId,
                          bool clickingToggles, const juce::String& tooltip);
    void setParameterAsGesture (const char* parameterId, float value);
    void drawReadout (juce::Graphics&) const;

    OstrelAudioProcessor& processor;

    VeyraLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 480 };
    VeyraSpatialCanvas spatialCanvas;

    juce::Label titleLabel, subtitleLabel, statusLabel, panLabel, depthLabel, divergenceLabel,
        delayTimeLabel, delayLevelLabel, environmentLabel, inputLabel, outputLabel;

    std::array<juce::TextButton, 4> focalButtons;
    juce::TextButton autoButton, manualButton, wetButton, sendButton, bypassButton;

    VeyraReversedSlider panSlider;
    juce::Slider depthSlider, divergenceSlider, delayTimeSlider, delayLevelSlider, inputSlider, outputSlider;

    juce::ComboBox environmentBox;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> panAttachment, depthAttachment, divergenceAttachment,
        delayTimeAttachment, delayLevelAttachment, inputAttachment, outputAttachment;
    std::unique_ptr<EditorEnvironmentAttachment> environmentAttachment;
    std::unique_ptr<ButtonAttachment> manualAttachment, wetAttachment, sendAttachment, bypassAttachment;

    juce::Rectangle<int> headerArea, focalArea, canvasArea, readoutArea, focusArea, routingArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelAudioProcessorEditor)
};
