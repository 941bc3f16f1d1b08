/*
 * Turns an automation text into time points and reads values off the line between them. The
 * constructor splits the text, converts times with parseTime and values through HostedParameters,
 * and refuses input that would break valueAt, which relies on at least one point and strictly
 * rising times. A lane refers to its parameter entry, so the entry must outlive it.
 */
#include "Automation.h"

#include "ToolError.h"

#include <cmath>

double parseTime (const juce::String& text, const juce::String& where)
{
    auto t = text.trim();
    double scale = 1.0;

    // "ms" is tested first because it also ends in "s": 250ms becomes 250 * 0.001 = 0.25.
    if (t.endsWithIgnoreCase ("ms"))
    {
        scale = 0.001;
        t = t.dropLastCharacters (2).trim();
    }
    else if (t.endsWithIgnoreCase ("s"))
    {
        t = t.dropLastCharacters (1).trim();
    }

    const auto s = t.toStdString();
    char* end = nullptr;
    const double value = s.empty() ? NAN : std::strtod (s.c_str(), &end);

    // strtod stops at the first character it cannot use, so end must reach the end of the text;
    // "1.5x" is refused.
    if (s.empty() || end != s.c_str() + s.size() || ! std::isfinite (value) || value < 0.0)
        fail (ExitCode::usage, where + ": '" + text + "' is not a time (e.g. 0s, 1.5s, 250ms)");

    return value * scale;
}

AutomationLane::AutomationLane (const HostedParameters& parameters, const HostedParameters::Entry& e, const juce::String& spec)
    : entry (e)
{
    const auto where = "--automate " + entry.id + "=" + spec;
    const auto pieces = juce::StringArray::fromTokens (spec, ",", "\"'");

    for (const auto& piece : pieces)
    {
        const int colon = piece.indexOfChar (':');
        if (colon < 0)
            fail (ExitCode::usage, where + ": '" + piece.trim() + "' needs time:value");

        const auto seconds = parseTime (piece.substring (0, colon), where);
        const auto value = parameters.toNormalised (entry, piece.substring (colon + 1));

        // Equal times are refused too, as valueAt divides by the gap between neighbours.
        if (! points.empty() && seconds <= points.back().seconds)
            fail (ExitCode::usage, where + ": times must increase");

        points.push_back ({ seconds, value });
    }

    if (points.empty())
        fail (ExitCode::usage, where + ": no points");
}

float AutomationLane::valueAt (double seconds) const noexcept
{
    if (seconds <= points.front().seconds)
        return points.front().normalised;
    if (seconds >= points.back().seconds)
        return points.back().normalised;

    // The early returns leave a time strictly inside the lane, so this search stops at the last
    // point at the latest.
    size_t i = 1;
    while (points[i].seconds < seconds)
        ++i;

    const auto& a = points[i - 1];
    const auto& b = points[i];
    // With points at 0 s and 4 s holding 1 and 0, 1 s gives t = 0.25 and a value of 0.75.
    const auto t = (float) ((seconds - a.seconds) / (b.seconds - a.seconds));
    return a.normalised + t * (b.normalised - a.normalised);
}
