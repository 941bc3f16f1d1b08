#pragma once

#include "HostedParameters.h"

#include <vector>

/** One parameter moving linearly between time points, as a host's automation lane. */
class AutomationLane
{
public:
    struct Point
    {
        double seconds;
        float normalised;
    };

    /** Reads "0s:1,4s:0" (times in s or ms, a bare number is seconds; values in the
        parameter's own units or choice names). Message thread; throws ToolError (usage). */
    AutomationLane (const HostedParameters& parameters, const HostedParameters::Entry& entry, const juce::String& spec);

    const HostedParameters::Entry& getEntry() const noexcept { return entry; }
    const std::vector<Point>& getPoints() const noexcept { return points; }

    /** Held before the first point and after the last; linear in the normalised value between
        them, which is linear in own units for a linear range. Any thread; does not allocate. */
    float valueAt (double seconds) const noexcept;

private:
    const HostedParameters::Entry& entry;
    std::vector<Point> points;
};

/** "4s", "250ms", "1.5" to seconds; throws ToolError (usage) naming where. */
double parseTime (const juce::String& text, const juce::String& where);
