#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"

#include <cmath>

int roundHalfAwayFromZero (double value) noexcept
{
    return (int) std::round (value);
}

juce::String formatPan (float value, int)
{
    const auto n = roundHalfAwayFromZero ((0.5 - (double) value) * 200.0);
    return (n > 0 ? "+" : "") + juce::String (n) + " %";
}

juce::String formatPercent (float value, int)
{
    return juce::String (roundHalfAwayFromZero ((double) value * 100.0)) + " %";
}

juce::String formatDecibels (float value, int)
{
    return (value > 0.0f ? "+" : "") + juce::String (value, 1) + " dB";
}

juce::String DelayTimeText::operator() (float value, int) const
{
    return juce::String (roundHalfAwayFromZero ((double) (value * (value * 500.0f)))) + " ms";
}

juce::StringArray environmentChoiceNames()
{
    return { "Off", "Alleyway", "Forest", "Courtyard", "Corridor", "Snowy Field",
             "Small Wood Room", "Medium Wood Room", "Large Wood Room",
             "Small Concrete Room", "Medium Concrete Room", "Large Concrete Room",
             "Small Glass Room", "Medium Glass Room", "Large Glass Room",
             "Reserved - IR Expansion" };
}

juce::StringArray focalChoiceNames()
{
    return { "Wide", "Medium", "Tight", "Close-Up" };
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using StringFromValue = std::function<juce::String (float, int)>;

void addFloat (Layout& layout, const char* id, const char* name, float start, float end,
               float interval, float defaultValue, StringFromValue toText)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name,
        juce::NormalisableRange<float> (start, end, interval, 1.0f, false),
        defaultValue, juce::String(), juce::AudioProcessorParameter::genericParameter,
        std::move (toText)));
}

void addBool (Layout& layout, const char* id, const char* name)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
}

void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, 0));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OstrelAudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;
    Layout layout;
    addFloat (layout, id::pan, "Pan", 0.0f, 1.0f, 0.0001f, 0.5f, formatPan);
    addFloat (layout, id::depth, "Depth", 0.0f, 1.0f, 0.0001f, 0.0f, formatPercent);
    addChoice (layout, id::focal, "Focal", focalChoiceNames());
    addBool (layout, id::divergenceManual, "Divergence Manual");
    addFloat (layout, id::divergence, "Divergence", 0.0f, 1.0f, 0.0001f, 0.0f, formatPercent);
    addFloat (layout, id::delayTime, "Delay Time", 0.0f, 1.0f, 0.0001f, 0.0f, DelayTimeText {});
    addFloat (layout, id::delayLevel, "Delay Level", 0.0f, 1.0f, 0.0001f, 1.0f, formatPercent);
    addChoice (layout, id::environment, "Environment", environmentChoiceNames());
    addBool (layout, id::wetSend, "Wet Send");
    addBool (layout, id::sendToReverb, "Send To Reverb");
    addFloat (layout, id::inputGain, "Input", -24.0f, 12.0f, 0.01f, 0.0f, formatDecibels);
    addFloat (layout, id::outputGain, "Output", -24.0f, 12.0f, 0.01f, 0.0f, formatDecibels);
    addBool (layout, id::softBypass, "Soft Bypass");
    return layout;
}
