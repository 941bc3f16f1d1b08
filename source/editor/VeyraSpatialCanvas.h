#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The pan/depth pad: the source is dragged as a red cross on a dark field, left-right is
    Pan (1 at the left), top-bottom is Depth (far at the top). A right click locks Pan,
    Shift + right click locks Depth, Shift while dragging snaps Pan to the centre, and a
    double click resets to the centre, nearest.

    Threads: mouse handlers, gestures and painting run on the message thread.
    parameterChanged may arrive on any thread (the audio thread under host automation): it
    only stores into the atomics and asks for a repaint, which reaches the message thread
    through an asynchronous update when it is called elsewhere. */
class VeyraSpatialCanvas : public juce::Component,
                           public juce::SettableTooltipClient,
                           public juce::AudioProcessorValueTreeState::Listener,
                           private juce::AsyncUpdater
{
public:
    explicit VeyraSpatialCanvas (juce::AudioProcessorValueTreeState& parameters);
    ~VeyraSpatialCanvas() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** Arrow keys move the source a hundredth of the travel a press, a thousandth with a
        modifier other than Shift; with Shift, Pan snaps to the centre as it does in a drag.
        The locks hold as they do for the mouse. Each press is one change gesture. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    /** What a screen reader reads as the canvas's value: "Pan +50 %, depth 30 %", with the lock. */
    juce::String getAccessibleValueText() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Opens change gestures on pan and depth, unless one is open already. */
    void beginGesture();
    /** Sends pan and depth (parameter units) to the host; the members follow through
        parameterChanged. */
    void setValues (float pan, float depth);
    /** Closes the gestures opened by beginGesture. */
    void endGesture();

    float getPanValue() const noexcept { return panValue.load(); }
    float getDepthValue() const noexcept { return depthValue.load(); }
    int getFocalIndex() const noexcept { return focalIndex.load(); }
    bool isPanLocked() const noexcept { return panLocked; }
    bool isDepthLocked() const noexcept { return depthLocked; }
    bool isDragging() const noexcept { return dragging; }

    /** The text of the lock badge, empty when no lock is on. */
    juce::String getLockBadgeText() const;

    /** Where the drawing puts its parts, in canvas coordinates. The scales' pointers stand
        at the source's own x and y; the captions, the coordinate readout and the lock badge
        keep clear of the scales, the corner brackets and each other, and the readout moves
        to the bottom when the source would lie under it. */
    struct Geometry
    {
        juce::Rectangle<float> inner;                    // the source's travel
        juce::Point<float> source;
        juce::Rectangle<float> leftScale, rightScale;    // depth ticks with their pointers
        float depthPointerY = 0.0f;
        juce::Rectangle<float> panRuler;                 // pan ticks with their pointer
        float panPointerX = 0.0f;
        std::array<juce::Rectangle<float>, 4> brackets;  // corners: top left, top right, bottom left, bottom right
        juce::Rectangle<float> readout, leftCaption, rightCaption, farCaption, nearCaption, lockBadge;
    };

    static Geometry geometryFor (float width, float height, float pan, float depth);
    Geometry getGeometry() const;

    /** Half the crosshair's extent around the source, halo included. */
    static constexpr float crosshairReach = 11.0f;

private:
    void handleAsyncUpdate() override;
    void applyPosition (juce::Point<float> position, bool shiftHeld);

    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<float> panValue { 0.5f };
    std::atomic<float> depthValue { 0.0f };
    std::atomic<int> focalIndex { 0 };
    bool dragging = false;
    bool panLocked = false;
    bool depthLocked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeyraSpatialCanvas)
};
