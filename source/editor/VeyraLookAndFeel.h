#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's paper-and-wine look: buttons, sliders, the combo box and tooltips.

    Buttons pick their look from their component ID: "focal", "round" (a pill) or "power"
    (darker when on); any other ID gets the default shape. Message thread only. The editor
    owns one instance and must keep it alive longer than every component that uses it. */
class VeyraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeyraLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    /** Sized for the tip on one line; Chinese tips are measured in the typeface that draws them. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};

/** A slider whose travel is mirrored: the range's start lies at the right (or top) end and
    its end at the left. Values, interval and skew stay as the attachment sets them. */
class VeyraReversedSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;
};
