#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** A hosted plug-in's parameters under the names the command line uses, with their values in
    the parameter's own units.

    Own units are the numbers the parameter's value texts show ("25 %" is 25, "-3.0 dB" is -3,
    "125 ms" is 125, pan "+60 %" is 60 towards the right), which the plug-in reads back from
    typed text (VST3 getParamValueByString); the tool converts with that parser instead of a
    copy of its ranges. The range runs between the numbers shown at both ends. A parameter
    whose texts hold no such numbers is set by its normalised value.

    Built, queried and converted on the message thread only (the hosted parameters lock the
    message manager for their texts). */
class HostedParameters
{
public:
    struct Entry
    {
        juce::String id; // the plug-in's string ID when known, else the VST3 parameter number
        juce::String name;
        juce::AudioProcessorParameter* parameter = nullptr;
        bool discrete = false;               // a choice or a switch: own units are the index
        juce::StringArray choices;           // discrete only, texts in index order
        double minimum = 0.0, maximum = 1.0; // own units
        bool ownUnitsAreNormalised = false;  // its texts show no numbers the plug-in reads back
        bool rising = true;                  // own units grow with the normalised value
        juce::String unit;                   // what follows the number in its texts: "ms", "dB", "%"
    };

    explicit HostedParameters (juce::AudioPluginInstance& plugin);

    const std::vector<Entry>& entries() const noexcept { return all; }

    /** By string ID (exact, then ignoring case) or VST3 number; throws ToolError (usage). */
    const Entry& find (const juce::String& id) const;

    /** A value in own units or a choice name to the normalised value; throws ToolError
        (usage) for text that is neither, or a value out of range. */
    float toNormalised (const Entry& entry, const juce::String& valueText) const;

    /** The own-units value of a normalised value, for display. */
    double toOwnUnits (const Entry& entry, float normalised) const;

    /** "0.2 (+60 %)", "Tight", "-3 (-3.0 dB)". */
    juce::String describeValue (const Entry& entry, float normalised) const;

    /** "0 to 1", "-24 to 12", "0 to 3: Wide, Medium, Tight, Close-Up". */
    static juce::String describeRange (const Entry& entry);

private:
    float parseOwnUnits (const Entry& entry, double value) const;
    void findOwnRange (Entry& entry) const;

    std::vector<Entry> all;
};

/** "-3", "0.25", "1e-06" — the shortest text that reads back as the value. */
juce::String formatNumber (double value);
