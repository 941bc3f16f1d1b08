/*
 * Computes how long a focal-mode change takes and how far its fade has come at a given sample.
 * spec() walks through the neighbouring modes and sums their table rows into the fields;
 * focalFadeWeight() keeps no state and turns such timing values into a weight.
 */
#include "processor/VeyraFocalTransitionModel.h"

#include <algorithm>

const VeyraFocalTransitionModel::Step VeyraFocalTransitionModel::adjacent[6] = {
    { 0, 1, 880.0, 512.0, 1 },
    { 1, 2, 1520.0 / 3.0, 96.0, 0 },
    { 2, 3, 48.0, 48.0, 0 },
    { 3, 2, 48.0, 48.0, 0 },
    { 2, 1, 48.0, 48.0, 0 },
    { 1, 0, 1520.0 / 3.0, 1520.0 / 3.0, 1 },
};

void VeyraFocalTransitionModel::spec (int from, int to) noexcept
{
    from = std::clamp (from, 0, 3);
    to = std::clamp (to, 0, 3);

    durationMs = 0.0;
    kneeMs = 0.0;
    smoothCurve = 0;

    if (from == to)
        return;

    const int direction = to > from ? 1 : -1;
    double durationSum = 0.0;
    double kneeSum = 0.0;

    for (int mode = from; mode != to; mode += direction)
    {
        for (const auto& step : adjacent)
        {
            // Rows are directional. From 1 to 3 gives 506.7 + 48 = 554.7 ms with a knee of 96 + 48
            // = 144 ms.
            if (step.from == mode && step.to == mode + direction)
            {
                durationSum += step.durationMs;
                kneeSum += step.kneeMs;
                // One smooth step makes the whole change smooth, and the knee then has no effect
                // on the weight.
                if (step.smooth == 1)
                    smoothCurve = 1;
            }
        }
    }

    durationMs = durationSum;
    kneeMs = std::min (durationSum, kneeSum);
}

float focalFadeWeight (double durationMs, double kneeMs, bool smoothCurve,
                       double sampleRate, int position) noexcept
{
    // The negated comparisons also catch NaN.
    if (! (sampleRate > 0.0) || ! (durationMs > 0.0))
        return 1.0f;

    const double t = std::max (position, 0) * 1000.0 / sampleRate;
    const double u = std::min (t / durationMs, 1.0);

    if (smoothCurve)
        return (float) (u * u * (3.0 - 2.0 * u));

    const double k = std::clamp (kneeMs, 0.0, durationMs);

    // A knee at either limit would make a divisor below zero-length, so the ramp is linear.
    if (! (k > 0.0) || ! (k < durationMs))
        return (float) u;

    if (t <= k)
        return (float) (0.95 * t / k);

    const double q = std::clamp ((t - k) / (durationMs - k), 0.0, 1.0);
    // Starts at 0.95, where the knee's ramp ends, so the pieces join.
    return (float) (0.95 + 0.05 * q * q * (3.0 - 2.0 * q));
}
