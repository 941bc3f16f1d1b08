/*
 * Shared support for the editor tests: a fixture that owns a processor with an open editor, a
 * probe that reaches the editor's controls, a recorder of host notifications, and small helpers. A
 * test acts on a control through the probe or sets a parameter as the host would, pumps the
 * message queue so that posted work arrives, and then checks the controls, the raw parameter
 * values or the recorded events. Nothing pumps the queue on its own, so a check made before
 * dispatchPendingMessages can still see the old state.
 */
#pragma once

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace juce
{
// JUCE's own dispatch step on Linux: the tests run no message loop, so they pump it with this
// to deliver what was posted (button clicks, asynchronous updates).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

inline void dispatchPendingMessages()
{
    // Stops as soon as the queue reports nothing pending. The limit of 10000 keeps a message that
    // posts itself again from hanging the test.
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Reaches into the editor's controls, as a host's user would see them. */
struct EditorTestProbe
{
    // Only a reference, so the probe must not be used after its editor is gone. The area getters
    // below return copies, which have to be fetched again after a resize.
    OstrelAudioProcessorEditor& editor;

    VeyraSpatialCanvas& canvas() { return editor.spatialCanvas; }
    EditorFaultBanner& faultBanner() { return editor.faultBanner; }
    juce::KeyListener& sliderKeys() { return editor.sliderKeys; }
    juce::TooltipWindow& tooltipWindow() { return editor.tooltipWindow; }
    juce::TextButton& focal (size_t i) { return editor.focalButtons[i]; }
    juce::TextButton& autoButton() { return editor.autoButton; }
    juce::TextButton& manualButton() { return editor.manualButton; }
    juce::TextButton& wetButton() { return editor.wetButton; }
    juce::TextButton& sendButton() { return editor.sendButton; }
    juce::TextButton& bypassButton() { return editor.bypassButton; }
    juce::TextButton& othersButton() { return editor.othersButton; }
    juce::Slider& panSlider() { return editor.panSlider; }
    juce::Slider& depthSlider() { return editor.depthSlider; }
    juce::Slider& divergenceSlider() { return editor.divergenceSlider; }
    juce::Slider& delayTimeSlider() { return editor.delayTimeSlider; }
    juce::Slider& delayLevelSlider() { return editor.delayLevelSlider; }
    juce::Slider& inputSlider() { return editor.inputSlider; }
    juce::Slider& outputSlider() { return editor.outputSlider; }
    juce::ComboBox& environmentBox() { return editor.environmentBox; }
    juce::Label& titleLabel() { return editor.titleLabel; }
    juce::Label& subtitleLabel() { return editor.subtitleLabel; }
    juce::Label& statusLabel() { return editor.statusLabel; }
    juce::Label& panLabel() { return editor.panLabel; }
    juce::Label& depthLabel() { return editor.depthLabel; }
    juce::Label& divergenceLabel() { return editor.divergenceLabel; }
    juce::Label& delayTimeLabel() { return editor.delayTimeLabel; }
    juce::Label& delayLevelLabel() { return editor.delayLevelLabel; }
    juce::Label& environmentLabel() { return editor.environmentLabel; }
    juce::Label& inputLabel() { return editor.inputLabel; }
    juce::Label& outputLabel() { return editor.outputLabel; }

    juce::Rectangle<int> headerArea() const { return editor.headerArea; }
    juce::Rectangle<int> focalArea() const { return editor.focalArea; }
    juce::Rectangle<int> canvasArea() const { return editor.canvasArea; }
    juce::Rectangle<int> readoutArea() const { return editor.readoutArea; }
    juce::Rectangle<int> focusArea() const { return editor.focusArea; }
    juce::Rectangle<int> routingArea() const { return editor.routingArea; }
};

/** Records what the host would see of parameter changes: gestures and values, in order. */
class HostEventRecorder : public juce::AudioProcessorListener
{
public:
    // Registration lasts exactly as long as the recorder, so the processor must outlive it.
    explicit HostEventRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostEventRecorder() override { processor.removeListener (this); }

    std::vector<std::string> take()
    {
        // Returns what was recorded since the last call and leaves the list empty, so a test can
        // check each action separately.
        std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (events, {});
    }

    // The new value is dropped: a change is kept only as "set " and the parameter's ID, so values
    // have to be checked through the parameters.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("set ", index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin ", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end ", index); }

private:
    void add (const char* what, int index)
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        // Notifications may arrive on whichever thread changes the parameter, so the list is
        // touched only under the lock. A parameter without an ID to read is recorded as "?", for
        // example "begin ?".
        std::lock_guard<std::mutex> lock (mutex);
        events.push_back (what + (parameter != nullptr ? parameter->paramID.toStdString() : std::string ("?")));
    }

    juce::AudioProcessor& processor;
    std::mutex mutex;
    std::vector<std::string> events;
};

/** A processor with its editor open at the default size. */
class EditorFixture : public ::testing::Test
{
protected:
    // Gives the value in the parameter's own units, not 0 to 1. The ID must exist, because the
    // returned pointer is used unchecked.
    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    void setFromHost (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // The host interface takes 0 to 1, so the value is converted first: 125 in a linear range
        // of 0 to 500 is sent as 0.25. No gesture is opened, so a recorder sees a "set" without
        // "begin" and "end".
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The order of these three members matters. The editor is built from the processor and the
    // probe from the editor, and destruction in reverse order removes the editor while its
    // processor still exists.
    OstrelAudioProcessor processor;
    std::unique_ptr<OstrelAudioProcessorEditor> editor = std::make_unique<OstrelAudioProcessorEditor> (processor);
    EditorTestProbe probe { *editor };
};

inline juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                      int numberOfClicks = 1)
{
    // Builds the event without delivering it; the caller passes it to a mouse handler. The
    // position is relative to target. Press and event share one place and time, so the event reads
    // as a click with no drag distance; pass 2 clicks for a double-click.
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, numberOfClicks, false };
}

inline juce::String utf8 (const char* text)
{
    // The plain String constructor does not decode UTF-8, so Chinese literals must pass through
    // here. The text has to be null-terminated.
    return juce::String (juce::CharPointer_UTF8 (text));
}
