/*
 * Builds a table of entries from the hosted plug-in's parameters, then converts values in both
 * directions through it. The constructor gives each parameter an ID and either a list of choices
 * or a range probed from its own texts. toNormalised sends typed numbers through the plug-in's
 * text parser, and toOwnUnits inverts that same parser by bisection, so the two directions agree
 * without a copy of the plug-in's ranges. find hands out references into the table, which is
 * filled in the constructor.
 */
#include "HostedParameters.h"

#include "shared/ParameterIds.h"
#include "ToolError.h"

#include <cmath>

namespace
{
// The string IDs the plug-in was written with; VST3 only carries numbers made from them.
const char* const knownIds[] = {
    ParameterIds::pan,
    ParameterIds::depth,
    ParameterIds::focal,
    ParameterIds::divergenceManual,
    ParameterIds::divergence,
    ParameterIds::delayTime,
    ParameterIds::delayLevel,
    ParameterIds::environment,
    ParameterIds::wetSend,
    ParameterIds::sendToReverb,
    ParameterIds::inputGain,
    ParameterIds::outputGain,
    ParameterIds::softBypass,
};

// The bypass switch that JUCE's VST3 client adds under the fixed number 'byps'.
constexpr juce::uint32 clientBypassNumber = 0x62797073;

/** JUCE's VST3 client numbers a parameter by its string ID's hash, top bit cleared unless the
    plug-in was built without the Studio One compatibility switch. */
bool numberMatches (const juce::String& number, const juce::String& id)
{
    // The unsigned cast keeps both decimal texts free of a minus sign. A hash of 0x80000005
    // matches "5" with the top bit cleared and "2147483653" with it kept.
    const auto hash = (juce::uint32) id.hashCode();
    return number == juce::String (hash & 0x7fffffffu) || number == juce::String (hash);
}

juce::String stringIdFor (const juce::AudioProcessorParameter& parameter)
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);
    const auto number = hosted != nullptr ? hosted->getParameterID() : juce::String (parameter.getParameterIndex());

    // A hash cannot be turned back into its string, so each known ID is hashed and compared. A
    // number that matches none of them stays the parameter's ID as it is.
    for (const auto* id : knownIds)
        if (numberMatches (number, id))
            return id;

    if (number == juce::String (clientBypassNumber))
        return "byps";

    return number;
}

// Succeeds when strtod consumes the whole trimmed text and the result is finite, so "12abc", "nan"
// and "1e999" are refused. result may have been overwritten even when this returns false.
bool parseNumber (const juce::String& text, double& result)
{
    const auto t = text.trim().toStdString();
    if (t.empty())
        return false;
    char* end = nullptr;
    result = std::strtod (t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite (result);
}

/** The number a value text begins with: "+60 %" gives 60, "-3.0 dB" gives -3. */
bool leadingNumber (const juce::String& text, double& result)
{
    return parseNumber (text.trim().upToFirstOccurrenceOf (" ", false, false).trimCharactersAtEnd ("%"), result);
}

// Rounds away bisection noise at about a millionth of the range. A span of 36 has a logarithm near
// 1.56, which rounds to 2 and gives a grid of 0.0001, so -2.99999996 becomes -3. The lower bound
// on span keeps the logarithm finite.
double snapToGrid (double value, double span)
{
    // Edges found by bisection sit a float's width inside the true range.
    const auto grid = std::pow (10.0, std::round (std::log10 (juce::jmax (span, 1e-12))) - 6.0);
    return std::round (value / grid) * grid;
}
} // namespace

juce::String formatNumber (double value)
{
    // Zero has no finite logarithm, and this also prints negative zero without its sign.
    if (value == 0.0)
        return "0";

    char text[40] = {};
    const auto integerDigits = (int) std::floor (std::log10 (std::abs (value))) + 1;

    // Starting at the number of integer digits keeps %g from choosing an exponent: 300 starts at
    // three digits and prints "300", where one digit would give "3e+02". 0.25 starts at one digit,
    // fails the read-back as "0.2" and stops at "0.25". If no length passes, the 12-digit text
    // stands.
    for (int digits = juce::jlimit (1, 12, integerDigits); digits <= 12; ++digits)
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
        // The entry borrows the parameter from the plug-in, so the plug-in must outlive this
        // object.
        entry.parameter = parameter;
        entry.id = stringIdFor (*parameter);
        entry.name = parameter->getName (128);

        const int steps = parameter->getNumSteps();
        // The lower bound keeps steps - 1 above zero wherever it is a divisor; the upper one
        // bounds the number of texts fetched. A parameter outside these limits is handled as
        // continuous.
        entry.discrete = parameter->isDiscrete() && steps >= 2 && steps <= 1024;

        if (entry.discrete)
        {
            // Four steps are read at 0, 1/3, 2/3 and 1, so a choice's place in the list is its
            // value in own units.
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
    // Each pass covers the whole table before the next begins, so an exact ID wins over an earlier
    // entry that differs in case. The last pass lets a parameter listed under its string ID be
    // named by its VST3 number too.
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
    // The plug-in gets the bare number with twelve decimals and no unit, so its parser must accept
    // text without one.
    return entry.parameter->getValueForText (juce::String (value, 12));
}

void HostedParameters::findOwnRange (Entry& entry) const
{
    // The texts at both ends name the range; the plug-in must read those numbers back to them.
    double atZero = 0.0, atOne = 0.0;

    // Ends shown as "-24.0 dB" and "12.0 dB" are accepted if the plug-in reads -24 as 0 and 12 as
    // 1, each within 0.0001. Equal numbers at both ends span no range, so they fall back to
    // normalised values too.
    if (! leadingNumber (entry.parameter->getText (0.0f, 128), atZero)
        || ! leadingNumber (entry.parameter->getText (1.0f, 128), atOne)
        || atZero == atOne
        || std::abs (parseOwnUnits (entry, atZero)) > 1.0e-4f
        || std::abs (parseOwnUnits (entry, atOne) - 1.0f) > 1.0e-4f)
    {
        entry.ownUnitsAreNormalised = true;
        entry.minimum = 0.0;
        entry.maximum = 1.0;
        return;
    }

    // A parameter showing 100 at normalised 0 and 0 at normalised 1 gets the range 0 to 100 with
    // rising false. Later code relies on minimum being the smaller number.
    entry.minimum = juce::jmin (atZero, atOne);
    entry.maximum = juce::jmax (atZero, atOne);
    entry.rising = atOne > atZero;
    entry.unit = entry.parameter->getText (0.0f, 128).trim().fromFirstOccurrenceOf (" ", false, false).trim();
}

float HostedParameters::toNormalised (const Entry& entry, const juce::String& valueText) const
{
    const auto text = valueText.trim().unquoted().trim();
    const auto where = entry.id + "=" + text;

    if (entry.discrete)
    {
        const auto last = entry.choices.size() - 1;
        // Names are tried before indexes, so a choice whose text is itself a number is picked by
        // that text.
        const int named = entry.choices.indexOf (text, true);
        if (named >= 0)
            return (float) named / (float) last;

        // Switch words apply to a two-choice parameter, where index 1 counts as on.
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

    // A value may carry the unit its texts show, as a host's typed value does: "250 ms".
    auto number = text;
    // Both "250 ms" and "250ms" become "250"; a number without the unit passes unchanged.
    if (entry.unit.isNotEmpty() && number.endsWithIgnoreCase (entry.unit))
        number = number.dropLastCharacters (entry.unit.length()).trim();

    double value = 0.0;
    if (! parseNumber (number, value))
        fail (ExitCode::usage, where + ": not a number; " + entry.id + " takes a value from " + describeRange (entry));

    // For -24 to 12 the tolerance is 0.000036, so a value rounded just past an edge is still
    // accepted.
    const auto tolerance = 1.0e-6 * (entry.maximum - entry.minimum);
    if (value < entry.minimum - tolerance || value > entry.maximum + tolerance)
        fail (ExitCode::usage, where + ": out of range; " + entry.id + " takes a value from " + describeRange (entry));

    if (entry.ownUnitsAreNormalised)
        return (float) value;

    // The inner clamp pulls a value within the tolerance back into the range before the plug-in
    // parses it; the outer one holds the parser's answer to 0 to 1.
    return juce::jlimit (0.0f, 1.0f, parseOwnUnits (entry, juce::jlimit (entry.minimum, entry.maximum, value)));
}

double HostedParameters::toOwnUnits (const Entry& entry, float normalised) const
{
    if (entry.discrete)
        return std::round (normalised * (float) (entry.choices.size() - 1));
    if (entry.ownUnitsAreNormalised)
        return normalised;
    // The ends come straight from the range, swapped for a falling parameter, so they are exact
    // and need no search.
    if (normalised <= 0.0f)
        return entry.rising ? entry.minimum : entry.maximum;
    if (normalised >= 1.0f)
        return entry.rising ? entry.maximum : entry.minimum;

    // The inverse of the plug-in's parser: the middle of the values it reads as `normalised`
    // (a single point unless it snaps to an interval), found by bisection on its range.
    const auto edge = [&] (bool upper) {
        // The lower and upper searches find where the parser's answer reaches and leaves
        // `normalised`. If everything from 9.5 to 10.5 parses to the same value, the edges are 9.5
        // and 10.5 and the result is 10. This needs a parser that moves in one direction over the
        // range.
        double low = entry.minimum, high = entry.maximum;
        for (int i = 0; i < 64; ++i)
        {
            const double middle = 0.5 * (low + high);
            auto n = parseOwnUnits (entry, middle);
            auto target = normalised;

            if (! entry.rising)
            {
                // Mirroring both sides makes n grow with middle, so one comparison serves rising
                // and falling parameters.
                n = 1.0f - n;
                target = 1.0f - normalised;
            }

            ((upper ? n <= target : n < target) ? low : high) = middle;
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
    // The plug-in's text is added in brackets when it says something the plain number does not.
    return text.isEmpty() || text == number ? number : number + " (" + text + ")";
}

juce::String HostedParameters::describeRange (const Entry& entry)
{
    const auto range = formatNumber (entry.minimum) + " to " + formatNumber (entry.maximum);
    if (entry.discrete)
        return range + ": " + entry.choices.joinIntoString (", ");
    return entry.ownUnitsAreNormalised ? range + " (normalised)" : range;
}
