#pragma once

#include "editor/EditorEnvironmentAttachment.h"
#include "editor/EditorFaultBanner.h"
#include "editor/NativeWindowLoss.h"
#include "processor/PluginProcessor.h"
#include "editor/VeyraLookAndFeel.h"
#include "editor/VeyraSpatialCanvas.h"

#include <array>
#include <memory>
#include <vector>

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
        automatic mode and Pan where it does not move the source, shows the status text,
        repaints the readout, and hands the canvas the other instances when they changed. */
    void timerCallback() override;

    void drawPanel (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title, int titleRowHeight = 27) const;

    /** The window is laid out at this size and scaled as a whole to the size the host gives,
        so that every size shows the same proportions. */
    static constexpr int designWidth = 520, designHeight = 680;

    /** The canvas hint, one string per line. */
    static const juce::StringArray& canvasHint();

    /** A text that paint draws outside any child: the panel titles and the canvas hint, at
        the design size. */
    struct PaintedText
    {
        juce::String text;
        juce::Font font;
        juce::Rectangle<float> area;
        juce::Justification justification;
    };

    std::vector<PaintedText> paintedTexts() const;

    /** What the status line shows for a status text: nothing once the models say "ready"
        (in any case), otherwise the text unchanged. */
    static juce::String statusLineText (const juce::String& status);

private:
    friend struct EditorTestProbe;

    /** Every button and slider with its face, tip and screen-reader title, from one table each. */
    void setUpButtons();
    void setUpSliders();
    void configureCaption (juce::Label& label, const juce::String& caption);
    void configureLinearSlider (juce::Slider&, juce::Label&, const juce::String& caption);
    void configureRotarySlider (juce::Slider&, juce::Label&, const juce::String& caption);
    void configureButton (juce::TextButton&, const juce::String& text, const juce::String& componentId,
                          bool clickingToggles, const juce::String& tooltip);
    void setParameterAsGesture (const char* parameterId, float value);
    void drawReadout (juce::Graphics&) const;
    std::array<juce::String, 5> readoutTexts() const;
    float layoutScale() const noexcept { return (float) getWidth() / (float) designWidth; }
    juce::Array<juce::Component*> scaledChildren();

    /** Arrow keys on the sliders: one hundredth of the range a press, a thousandth with a
        modifier other than Shift, a tenth with Page Up and Down, the ends with Home and End,
        in the direction the thumb travels on screen; each press is one change gesture. */
    struct SliderKeys : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    };

    OstrelAudioProcessor& processor;

    VeyraLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 480 };
    VeyraSpatialCanvas spatialCanvas;
    EditorFaultBanner faultBanner;
    SliderKeys sliderKeys;

    juce::Label titleLabel, subtitleLabel, statusLabel, panLabel, depthLabel, divergenceLabel,
        delayTimeLabel, delayLevelLabel, environmentLabel, inputLabel, outputLabel;

    std::array<juce::TextButton, 4> focalButtons;
    juce::TextButton autoButton, manualButton, wetButton, sendButton, bypassButton;
    juce::TextButton othersButton; // not a parameter: the processor keeps it with the state

    VeyraReversedSlider panSlider;
    juce::Slider depthSlider, divergenceSlider, delayTimeSlider, delayLevelSlider, inputSlider, outputSlider;

    /** A combo box that a screen reader names by its title and reads its choice as the value. */
    struct TitledComboBox : juce::ComboBox
    {
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    TitledComboBox environmentBox;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> panAttachment, depthAttachment, divergenceAttachment,
        delayTimeAttachment, delayLevelAttachment, inputAttachment, outputAttachment;
    std::unique_ptr<EditorEnvironmentAttachment> environmentAttachment;
    std::unique_ptr<ButtonAttachment> manualAttachment, wetAttachment, sendAttachment, bypassAttachment;

    juce::Rectangle<int> headerArea, focalArea, canvasArea, readoutArea, focusArea, routingArea;
    std::array<juce::String, 5> paintedReadout;           // repainted only when these change
    std::vector<InstanceDirectory::Entry> otherInstances; // kept, so that each tick's copy reuses it

    // A host may destroy its window before it removes the editor: the timer then stops and the
    // peer goes at the next message, so nothing more reaches the window that is gone.
    NativeWindowLoss windowLoss { *this, [this] { stopTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelAudioProcessorEditor)
};
