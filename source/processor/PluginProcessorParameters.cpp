/*
 * Defines the plugin's parameters and converts their values to and from the text that is shown and
 * typed. createParameterLayout() gives each float parameter a formatter and the reader that undoes
 * it, so a change of scale in one must be made in the other. Typed text passes through
 * getValueForText() to a reader, which returns a value in the parameter's own units, and that is
 * then normalised to 0..1. Number readers clamp what is out of range; text that cannot be read
 * yields nullopt, and the parameter answers with its present value. The free functions keep no
 * state between calls.
 */
#include "shared/ParameterText.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstring>

// Halves go outwards on both sides of zero: 2.5 gives 3 and -2.5 gives -3, so pan text is
// symmetric about the centre.
int roundHalfAwayFromZero (double value) noexcept
{
    return (int) std::round (value);
}

juce::String formatPan (float value, int)
{
    // The scale runs backwards: 0 reads "+100 %", 0.5 reads "0 %" and 1 reads "-100 %". Rounding
    // hides fine steps, as 0.5001 also reads "0 %".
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
    // A square law gives short times more of the travel: 0.5 shows 125 ms and 1 shows 500 ms.
    return juce::String (roundHalfAwayFromZero ((double) (value * (value * 500.0f)))) + " ms";
}

namespace
{
/** A plain decimal number, optionally signed and followed by the unit (any case, spaces
    allowed before it). A comma is taken as the decimal point, as many keyboards type it. */
std::optional<double> readNumber (const juce::String& text, const char* unit)
{
    auto body = text.trim();

    // The unit must go first, since the loop below refuses letters and inner spaces: "250 MS"
    // becomes "250".
    if (body.endsWithIgnoreCase (unit))
        body = body.dropLastCharacters ((int) std::strlen (unit)).trimEnd();

    auto p = body.getCharPointer();
    bool negative = false;

    // 0x2212 is the Unicode minus sign, which pasted text may hold instead of a hyphen.
    if (*p == '+' || *p == '-' || *p == 0x2212)
    {
        negative = *p != '+';
        ++p;
    }

    juce::String digits;
    int digitCount = 0;
    bool point = false;

    // Checking each character refuses text such as "12 dB" in a field for ms, or "1e3", where
    // getDoubleValue() alone would take the leading part or the exponent.
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            digits += juce::String::charToString (c);
            ++digitCount;
        }
        else if ((c == '.' || c == ',') && ! point)
        {
            // getDoubleValue() expects a full stop, so a comma is rewritten; a second point of
            // either kind falls through to the refusal.
            digits += ".";
            point = true;
        }
        else
        {
            return std::nullopt;
        }
    }

    // Catches an empty field, a lone sign and a lone point, which would otherwise read as 0.
    if (digitCount == 0)
        return std::nullopt;

    const auto magnitude = digits.getDoubleValue();
    return negative ? -magnitude : magnitude;
}
} // namespace

std::optional<float> readPan (const juce::String& text)
{
    // Inverse of formatPan(): "+100" gives 0, "-50" gives 0.75, and "300" is clamped to 0.
    if (const auto percent = readNumber (text, "%"))
        return (float) juce::jlimit (0.0, 1.0, 0.5 - *percent / 200.0);

    return std::nullopt;
}

std::optional<float> readPercent (const juce::String& text)
{
    if (const auto percent = readNumber (text, "%"))
        return (float) juce::jlimit (0.0, 1.0, *percent / 100.0);

    return std::nullopt;
}

std::optional<float> readDelayTime (const juce::String& text)
{
    // Undoes the square law: 125 ms gives sqrt (0.25) = 0.5. Clamping comes before the root, so a
    // negative time gives 0 and not NaN.
    if (const auto ms = readNumber (text, "ms"))
        return (float) std::sqrt (juce::jlimit (0.0, 500.0, *ms) / 500.0);

    return std::nullopt;
}

std::optional<float> readDecibels (const juce::String& text, float minimum, float maximum)
{
    // The limits are widened to double because jlimit() takes its three arguments as one type.
    if (const auto db = readNumber (text, "dB"))
        return (float) juce::jlimit ((double) minimum, (double) maximum, *db);

    return std::nullopt;
}

std::optional<int> readChoice (const juce::StringArray& choices, const juce::String& text)
{
    // Ignores case but needs the whole name: "tight" is found, "tig" is not. indexOf() returns -1
    // for no match.
    const auto index = choices.indexOf (text.trim(), true);
    return index >= 0 ? std::optional<int> (index) : std::nullopt;
}

juce::StringArray environmentChoiceNames()
{
    // A name's position is the parameter's value, so reordering or inserting entries changes what
    // a stored index selects.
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
using ValueFromText = std::function<std::optional<float> (const juce::String&)>;

/** Reads typed text as its own value text writes it; text it cannot read keeps the value. */
class TypedFloatParameter : public juce::AudioParameterFloat
{
public:
    // The range and default are in the parameter's own units, as is the value that fromText
    // returns.
    TypedFloatParameter (const char* id, const char* parameterName, juce::NormalisableRange<float> valueRange,
                         float defaultValue, StringFromValue toText, ValueFromText fromText)
        : AudioParameterFloat (juce::ParameterID { id, 1 }, parameterName, valueRange, defaultValue,
                               juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText))),
          read (std::move (fromText))
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        // The caller expects 0..1, not decibels or a choice of units: 0 dB in a range of -24 to 12
        // returns 24 / 36, about 0.667.
        if (const auto typed = read (text))
            return convertTo0to1 (*typed);

        return convertTo0to1 (get());
    }

private:
    ValueFromText read;
};

// Choice counterpart of TypedFloatParameter: an unknown name keeps the current selection instead
// of moving to another entry. It starts at index 0.
class TypedChoiceParameter : public juce::AudioParameterChoice
{
public:
    TypedChoiceParameter (const char* id, const char* parameterName, const juce::StringArray& choiceNames)
        : AudioParameterChoice (juce::ParameterID { id, 1 }, parameterName, choiceNames, 0)
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        // The index is normalised over the list: "Tight", index 2 of four names, returns 2 / 3.
        if (const auto index = readChoice (choices, text))
            return convertTo0to1 ((float) *index);

        return convertTo0to1 ((float) getIndex());
    }
};

void addFloat (Layout& layout, const char* id, const char* name, float start, float end,
               float interval, float defaultValue, StringFromValue toText, ValueFromText fromText)
{
    // A skew of 1 keeps the range linear; the delay time's curve lives in its text functions and
    // not here.
    layout.add (std::make_unique<TypedFloatParameter> (
        id, name, juce::NormalisableRange<float> (start, end, interval, 1.0f, false),
        defaultValue, std::move (toText), std::move (fromText)));
}

void addBool (Layout& layout, const char* id, const char* name)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
}

void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices)
{
    layout.add (std::make_unique<TypedChoiceParameter> (id, name, choices));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OstrelAudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;
    Layout layout;
    // These limits repeat the range of the two gains below and must change with it, or typed
    // values would be clamped to the wrong ends.
    const auto decibels = [] (const juce::String& text) { return readDecibels (text, -24.0f, 12.0f); };

    addFloat (layout, id::pan, "Pan", 0.0f, 1.0f, 0.0001f, 0.5f, formatPan, readPan);
    addFloat (layout, id::depth, "Depth", 0.0f, 1.0f, 0.0001f, 0.0f, formatPercent, readPercent);
    addChoice (layout, id::focal, "Focal", focalChoiceNames());
    addBool (layout, id::divergenceManual, "Divergence Manual");
    addFloat (layout, id::divergence, "Divergence", 0.0f, 1.0f, 0.0001f, 0.0f, formatPercent, readPercent);
    // The stored value is the 0..1 position, not milliseconds; prepareToPlay() passes it on in
    // that form.
    addFloat (layout, id::delayTime, "Delay Time", 0.0f, 1.0f, 0.0001f, 0.0f, DelayTimeText {}, readDelayTime);
    addFloat (layout, id::delayLevel, "Delay Level", 0.0f, 1.0f, 0.0001f, 1.0f, formatPercent, readPercent);
    addChoice (layout, id::environment, "Environment", environmentChoiceNames());
    addBool (layout, id::wetSend, "Wet Send");
    addBool (layout, id::sendToReverb, "Send To Reverb");
    addFloat (layout, id::inputGain, "Input", -24.0f, 12.0f, 0.01f, 0.0f, formatDecibels, decibels);
    addFloat (layout, id::outputGain, "Output", -24.0f, 12.0f, 0.01f, 0.0f, formatDecibels, decibels);
    addBool (layout, id::softBypass, "Soft Bypass");
    return layout;
}
