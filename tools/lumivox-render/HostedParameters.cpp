#include "HostedParameters.h"

#include "shared/ParameterIds.h"
#include "ToolError.h"

#include <cmath>

namespace
{
// The string IDs the plug-in was written with; VST3 only carries numbers made from them.
const char* const knownIds[] = {
    ParameterIds::pan,          ParameterIds::depth,     ParameterIds::focal,
    ParameterIds::divergenceManual,                      ParameterIds::divergence,
    ParameterIds::delayTime,    ParameterIds::delayLevel, ParameterIds::environment,
    ParameterIds::wetSend,      ParameterIds::sendToReverb,
    ParameterIds::inputGain,    ParameterIds::outputGain, ParameterIds::softBypass,
};

// The bypass switch that JUCE's VST3 client adds under the fixed number 'byps'.
constexpr juce::uint32 clientBypassNumber = 0x62797073;

/** JUCE's VST3 client numbers a parameter by its string ID's hash, top bit cleared unless the
    plug-in was built without the Studio One compatibility switch. */
bool numberMatches (const juce::String& number, const juce::String& id)
{
    const auto hash = (juce::uint32) id.hashCode();
    return number == juce::String (hash & 0x7fffffffu) || number == juce::String (hash);
}

juce::String stringIdFor (const juce::AudioProcessorParameter& parameter)
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);
    const auto number = hosted != nullptr ? hosted->getParameterID() : juce::String (parameter.getParameterIndex());

    for (const auto* id : knownIds)
        if (numberMatches (number, id))
            return id;

    if (number == juce::String (clientBypassNumber))
        return "byps";

    return number;
}

bool parseNumber (const juce::String& text, double& result)
{
    const auto t = text.trim().toStdString();
    if (t.empty())
        return false;
    char* end = nullptr;
    result = std::strtod (t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite (result);
}

double snapToGrid (double value, double span)
{
    // Edges found by bisection sit a float's width inside the true range.
    const auto grid = std::pow (10.0, std::round (std::log10 (juce::jmax (span, 1e-12))) - 6.0);
    return std::round (value / grid) * grid;
}
} // namespace

juce::String formatNumber (double value)
{
    if (value == 0.0)
        return "0";

    char text[40] = {};
    for (int digits = 1; digits <= 12; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, value);
        if (std::abs (std::strtod (text, nullptr) - value) <= 1.0e-9 * juce::jmax (1.0, std::abs (value)))
            break;
    }
    return text;
}

HostedParameters::HostedParameters (juce::AudioPluginInstance& plugin)
{
    for (auto* parameter : plugin.getParameters())
    {
        Entry entry;
        entry.parameter = parameter;
        entry.id = stringIdFor (*parameter);
        entry.name = parameter->getName (128);

        const int steps = parameter->getNumSteps();
        entry.discrete = parameter->isDiscrete() && steps >= 2 && steps <= 1024;

        if (entry.discrete)
        {
            for (int i = 0; i < steps; ++i)
                entry.choices.add (parameter->getText ((float) i / (float) (steps - 1), 128));
            entry.minimum = 0.0;
            entry.maximum = steps - 1;
        }
        else
        {
            findOwnRange (entry);
        }

        all.push_back (std::move (entry));
    }
}

const HostedParameters::Entry& HostedParameters::find (const juce::String& id) const
{
    for (const auto& e : all)
        if (e.id == id)
            return e;
    for (const auto& e : all)
        if (e.id.equalsIgnoreCase (id))
            return e;
    for (const auto& e : all)
        if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (e.parameter);
            hosted != nullptr && hosted->getParameterID() == id)
            return e;

    fail (ExitCode::usage, "unknown parameter '" + id + "' (see --list-params)");
}

float HostedParameters::parseOwnUnits (const Entry& entry, double value) const
{
    return entry.parameter->getValueForText (juce::String (value, 12));
}

void HostedParameters::findOwnRange (Entry& entry) const
{
    // Any number the parser puts strictly inside the range starts the search for its edges.
    const double probes[] = { 0.5, 0.0, 1.0, -0.5, 10.0, -10.0, 100.0, -100.0, 1000.0, -1000.0, 0.01, 1.0e4, -1.0e4, 1.0e5 };
    double inside = 0.0;
    bool found = false;

    for (auto probe : probes)
    {
        const auto n = parseOwnUnits (entry, probe);
        if (n > 0.0f && n < 1.0f)
        {
            inside = probe;
            found = true;
            break;
        }
    }

    const auto searchEdge = [&] (double direction, float edgeValue, double& edge)
    {
        const auto reached = [&] (double v) { return parseOwnUnits (entry, v) == edgeValue; };
        double step = juce::jmax (1.0, std::abs (inside));
        double near = inside, far = inside + direction * step;

        while (! reached (far))
        {
            if (step > 1.0e12)
                return false;
            near = far;
            step *= 2.0;
            far = inside + direction * step;
        }

        for (int i = 0; i < 100 && near != far; ++i)
        {
            const double middle = 0.5 * (near + far);
            if (middle == near || middle == far)
                break;
            (reached (middle) ? far : near) = middle;
        }

        edge = far;
        return true;
    };

    double low = 0.0, high = 1.0;
    if (! found || ! searchEdge (-1.0, 0.0f, low) || ! searchEdge (1.0, 1.0f, high) || ! (high > low))
    {
        entry.ownUnitsAreNormalised = true;
        entry.minimum = 0.0;
        entry.maximum = 1.0;
        return;
    }

    // A parser that snaps to an interval reaches its ends half an interval inside the range;
    // the first step above the low end tells how wide that interval is.
    const auto foundSpan = high - low;
    const auto firstStep = 0.5 * ((double) parseOwnUnits (entry, low + 1.0e-9 * foundSpan)
                                  + (1.0 - (double) parseOwnUnits (entry, high - 1.0e-9 * foundSpan)));
    const auto span = foundSpan / (1.0 - juce::jlimit (0.0, 0.5, firstStep));
    const auto halfInterval = 0.5 * (span - foundSpan);

    entry.minimum = snapToGrid (low - halfInterval, span);
    entry.maximum = snapToGrid (high + halfInterval, span);
}

float HostedParameters::toNormalised (const Entry& entry, const juce::String& valueText) const
{
    const auto text = valueText.trim().unquoted().trim();
    const auto where = entry.id + "=" + text;

    if (entry.discrete)
    {
        const auto last = entry.choices.size() - 1;
        const int named = entry.choices.indexOf (text, true);
        if (named >= 0)
            return (float) named / (float) last;

        if (last == 1)
        {
            for (auto word : { "on", "true", "yes" })
                if (text.equalsIgnoreCase (word))
                    return 1.0f;
            for (auto word : { "off", "false", "no" })
                if (text.equalsIgnoreCase (word))
                    return 0.0f;
        }

        double index = 0.0;
        if (! parseNumber (text, index))
            fail (ExitCode::usage, where + ": unknown choice; " + entry.id + " is one of " + entry.choices.joinIntoString (", ")
                                       + " (or its index 0 to " + juce::String (last) + ")");

        if (index != std::round (index) || index < 0.0 || index > last)
            fail (ExitCode::usage, where + ": " + (index != std::round (index) ? "not a whole number" : "out of range") + "; "
                                       + entry.id + " takes an index from 0 to " + juce::String (last) + " or one of "
                                       + entry.choices.joinIntoString (", "));

        return (float) index / (float) last;
    }

    double value = 0.0;
    if (! parseNumber (text, value))
        fail (ExitCode::usage, where + ": not a number; " + entry.id + " takes a value from " + describeRange (entry));

    const auto tolerance = 1.0e-6 * (entry.maximum - entry.minimum);
    if (value < entry.minimum - tolerance || value > entry.maximum + tolerance)
        fail (ExitCode::usage, where + ": out of range; " + entry.id + " takes a value from " + describeRange (entry));

    if (entry.ownUnitsAreNormalised)
        return (float) value;

    return juce::jlimit (0.0f, 1.0f, parseOwnUnits (entry, juce::jlimit (entry.minimum, entry.maximum, value)));
}

double HostedParameters::toOwnUnits (const Entry& entry, float normalised) const
{
    if (entry.discrete)
        return std::round (normalised * (float) (entry.choices.size() - 1));
    if (entry.ownUnitsAreNormalised)
        return normalised;
    if (normalised <= 0.0f)
        return entry.minimum;
    if (normalised >= 1.0f)
        return entry.maximum;

    // The inverse of the plug-in's parser: the middle of the values it reads as `normalised`
    // (a single point unless it snaps to an interval), found by bisection on its range.
    const auto edge = [&] (bool upper)
    {
        double low = entry.minimum, high = entry.maximum;
        for (int i = 0; i < 64; ++i)
        {
            const double middle = 0.5 * (low + high);
            const auto n = parseOwnUnits (entry, middle);
            ((upper ? n <= normalised : n < normalised) ? low : high) = middle;
        }
        return 0.5 * (low + high);
    };

    return snapToGrid (0.5 * (edge (false) + edge (true)), entry.maximum - entry.minimum);
}

juce::String HostedParameters::describeValue (const Entry& entry, float normalised) const
{
    const auto text = entry.parameter->getText (normalised, 128);
    if (entry.discrete)
        return text;

    const auto number = formatNumber (toOwnUnits (entry, normalised));
    return text.isEmpty() || text == number ? number : number + " (" + text + ")";
}

juce::String HostedParameters::describeRange (const Entry& entry)
{
    const auto range = formatNumber (entry.minimum) + " to " + formatNumber (entry.maximum);
    if (entry.discrete)
        return range + ": " + entry.choices.joinIntoString (", ");
    return entry.ownUnitsAreNormalised ? range + " (normalised)" : range;
}
