#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
