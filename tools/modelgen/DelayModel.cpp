#include "DelayModel.h"

#include "Design.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace modelgen
{
namespace
{
constexpr int impulseLength = 17800;
constexpr double samplesPerMs = 48.0;

// Echo times (ms) beyond which a later echo event no longer fits the impulse, and the time at
// which the main echo stops moving because its spread tap would no longer fit either.
constexpr double secondRepeatLimitMs = 119.5;
constexpr double firstRepeatLimitMs = 179.5;
constexpr double holdMs = 364.0;

constexpr float thresholds[7] { 1.5f, 6.0f, 18.0f, 45.0f, 90.0f, (float) secondRepeatLimitMs, (float) firstRepeatLimitMs };

// Anchor echo times per branch; each branch starts where the previous one ends.
const std::vector<std::vector<double>> branchTimes {
    { 0.0625, 0.6, 1.5 }, { 1.5, 3.5, 6.0 }, { 6.0, 11.0, 18.0 }, { 18.0, 30.0, 45.0 }, { 45.0, 65.0, 90.0 }, { 90.0, 105.0, secondRepeatLimitMs }, { secondRepeatLimitMs, 150.0, 165.0, firstRepeatLimitMs }, { firstRepeatLimitMs, 230.0, 290.0, 330.0, holdMs, 430.0, 500.0 }
};

// Spread taps: a little later, and not at the same time on both sides, so the two channels
// differ. Same sign as the main tap: overlapping taps of opposite sign would cancel into a
// thin click that the normalisation would then blow up.
constexpr double spreadMs[2] { 2.9, 4.6 };
constexpr double firstGains[2][3] { { 1.0, 0.45, 0.2 }, { 0.9, 0.42, 0.18 } };
constexpr double spreadGains[2] { 0.35, 0.4 };
constexpr double channelShare[2] { 0.55, 0.45 };

/** The echo's pulse: a three-sample rise and a fast decay, zero at both ends; the kernel is
    its first difference because the synthesis integrates. */
std::vector<float> makeKernel()
{
    double pulse[67];
    const double rise[3] { 0.15, 0.5, 0.85 };
    for (int j = 0; j < 67; ++j)
    {
        double v = j < 3 ? rise[j] : std::exp (-(j - 3) / 3.0);
        if (j >= 40)
            v *= 0.5 * (1.0 + std::cos (pi * (j - 40) / 26.0));
        pulse[j] = v;
    }
    pulse[66] = 0.0;

    std::vector<float> k (67);
    double previous = 0.0;
    for (int j = 0; j < 67; ++j)
    {
        k[(size_t) j] = (float) (pulse[j] - previous);
        previous = pulse[j];
    }

    // The loader sums in single precision, in order: make that sum exactly zero.
    float sum = 0.0f;
    for (float v : k)
        sum += v;
    k[66] -= sum;
    sum = 0.0f;
    for (float v : k)
        sum += v;
    if (std::abs (sum) > 1e-6f)
        throw std::runtime_error ("tap kernel does not sum to zero");
    return k;
}

DelayAnchor makeAnchor (double timeMs, int branch)
{
    DelayAnchor a;
    a.timeMs = (float) timeMs;
    a.coordinate = (float) std::sqrt (timeMs / 500.0);
    a.branch = branch;

    const double t = std::min (timeMs, holdMs);
    // Later events fade out towards the time at which they leave the impulse.
    const double second = timeMs >= firstRepeatLimitMs ? 0.0
                        : branch == 6                  ? std::max (0.0, (firstRepeatLimitMs - timeMs) / (firstRepeatLimitMs - secondRepeatLimitMs))
                                                       : 1.0;
    const double third = timeMs >= secondRepeatLimitMs ? 0.0
                       : branch == 5                   ? std::max (0.0, (secondRepeatLimitMs - timeMs) / (secondRepeatLimitMs - 90.0))
                                                       : 1.0;
    // Repeats only once the echo has come apart from the sound: below 6 ms they would comb.
    const double apart = std::clamp ((timeMs - 6.0) / 12.0, 0.0, 1.0);
    a.eventCount = timeMs < secondRepeatLimitMs || branch <= 5 ? 3 : 2;

    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 3; ++k)
        {
            auto& e = a.channels[c].events[k];
            const double presence = k == 0 ? 1.0 : apart * (k == 1 ? second : third);
            const double at = std::min (t * (k + 1), holdMs) * samplesPerMs;
            e.firstTime = (float) at;
            e.firstGain = (float) (firstGains[c][k] * presence);
            e.secondTime = (float) (at + spreadMs[c] * samplesPerMs);
            e.secondGain = (float) (spreadGains[c] * firstGains[c][k] * presence);
        }
        a.channels[c].energy = 1.0f;
    }
    return a;
}

double windowEnergy (const std::vector<float>& x, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (0, from); i < std::min ((int) x.size(), to); ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return e;
}
} // namespace

std::vector<float> synthesiseEcho (const DelayData& m, float delayTime, int channel)
{
    std::vector<float> out ((size_t) m.impulseLength, 0.0f);
    if (! (delayTime > 0.0f))
        return out;

    const float d = std::min (delayTime, 1.0f);
    const float t = d * (d * 500.0f);
    const int branch = (int) (std::upper_bound (m.branchThresholds.begin(), m.branchThresholds.end(), t) - m.branchThresholds.begin());

    const DelayAnchor *first = nullptr, *last = nullptr, *lower = nullptr, *upper = nullptr;
    float w = 0.0f;
    for (const auto& a : m.anchors)
        if (a.branch == branch)
        {
            if (std::abs (a.coordinate - delayTime) <= 5e-8f && lower == nullptr)
                lower = upper = &a;
            if (first == nullptr)
                first = &a;
            last = &a;
        }
    if (first == nullptr)
        return out;

    if (lower == nullptr)
    {
        if (delayTime <= first->coordinate)
            lower = upper = first;
        else if (delayTime >= last->coordinate)
            lower = upper = last;
        else
        {
            for (const auto& a : m.anchors)
            {
                if (a.branch != branch)
                    continue;
                if (a.coordinate < delayTime)
                {
                    lower = &a;
                    upper = nullptr;
                }
                else if (upper == nullptr && lower != nullptr && a.coordinate > delayTime)
                    upper = &a;
            }
            w = std::clamp ((t - lower->timeMs) / std::max (upper->timeMs - lower->timeMs, FLT_MIN), 0.0f, 1.0f);
        }
    }

    const double levelScale = delayTime < m.anchors.front().coordinate ? (double) (delayTime / m.anchors.front().coordinate) : 1.0;
    const auto& L = lower->channels[channel];
    const auto& U = upper->channels[channel];
    int n = std::min (lower->eventCount, upper->eventCount);
    DelayEvent ev[3];

    auto gain = [w] (float a, float b) {
        if (a == 0.0f || b == 0.0f || (a < 0.0f) != (b < 0.0f))
            return (1.0f - w) * a + w * b;
        const float g = expf ((1.0f - w) * logf (std::abs (a)) + w * logf (std::abs (b)));
        return a < 0.0f ? -g : g;
    };

    for (int k = 0; k < n; ++k)
    {
        ev[k].firstTime = (1.0f - w) * L.events[k].firstTime + w * U.events[k].firstTime;
        ev[k].secondTime = (1.0f - w) * L.events[k].secondTime + w * U.events[k].secondTime;
        ev[k].firstGain = gain (L.events[k].firstGain, U.events[k].firstGain);
        ev[k].secondGain = gain (L.events[k].secondGain, U.events[k].secondGain);
    }

    if (lower->eventCount == 2 && upper->eventCount == 3)
    {
        const float s = std::clamp ((w - m.thirdEventFadeStart) / (1.0f - m.thirdEventFadeStart), 0.0f, 1.0f);
        const float fade = s * s * (3.0f - 2.0f * s);
        if (fade > 0.0f)
        {
            const float gap = U.events[2].firstTime - U.events[1].firstTime;
            ev[2].firstTime = w * U.events[2].firstTime + (1.0f - w) * (L.events[1].firstTime + gap);
            ev[2].firstGain = fade * U.events[2].firstGain;
            ev[2].secondTime = w * U.events[2].secondTime + (1.0f - w) * (L.events[1].secondTime + gap);
            ev[2].secondGain = fade * U.events[2].secondGain;
            n = 3;
        }
    }

    std::vector<float> scratch ((size_t) m.impulseLength, 0.0f);
    auto place = [&] (float time, float g) {
        const int p = (int) std::nearbyint ((double) time + m.tapOffset);
        const int start = p - m.kernelCentre;
        for (int j = 0; j < (int) m.tapKernel.size(); ++j)
            if (start + j >= 0 && start + j < m.impulseLength)
                scratch[(size_t) (start + j)] += g * m.tapKernel[(size_t) j];
    };
    for (int k = 0; k < n; ++k)
    {
        place (ev[k].firstTime, ev[k].firstGain);
        place (ev[k].secondTime, ev[k].secondGain);
    }

    float sum = 0.0f;
    double e = 0.0;
    for (int i = 0; i < m.impulseLength; ++i)
    {
        sum += scratch[(size_t) i];
        out[(size_t) i] = sum;
        e += (double) sum * sum;
    }

    const float target = expf ((1.0f - w) * logf (L.energy) + w * logf (U.energy));
    const float scale = (float) (levelScale * std::sqrt ((double) target / std::max (e, DBL_MIN)));
    float previous = 0.0f;
    for (int i = 0; i < m.impulseLength; ++i)
    {
        const float u = (out[(size_t) i] * scale) / 0.25118864f;
        float y = u - 0.63762814f * previous;
        if (i >= 16)
            y += 0.00074658584f * out[(size_t) (i - 16)];
        previous = u;
        out[(size_t) i] = y;
    }
    return out;
}

DelayData buildDelayModel()
{
    DelayData d;
    d.branchThresholds.assign (std::begin (thresholds), std::end (thresholds));
    d.tapKernel = makeKernel();

    for (size_t b = 0; b < branchTimes.size(); ++b)
        for (double t : branchTimes[b])
            d.anchors.push_back (makeAnchor (t, (int) b));

    if (d.anchors.size() != 29)
        throw std::runtime_error ("the delay model needs 29 anchors");

    // Energies: with unit targets, measure what the synthesis makes of each anchor's first echo
    // and scale so that it lies 6 dB under a far focal impulse, shared between the channels.
    // Every anchor is measured with unit targets first: boundary anchors share their time with
    // the neighbouring branch, so the synthesis may pick either of the two.
    const double firstEchoEnergy = design::farEnergy() * std::pow (10.0, -6.0 / 10.0);
    const DelayData unit = d;
    for (auto& a : d.anchors)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto echo = synthesiseEcho (unit, a.coordinate, c);
            const auto& e = a.channels[c].events;
            const int from = (int) e[0].firstTime - 48;
            int to = (int) e[0].secondTime + 112;
            if (a.timeMs >= 10.0 && e[1].firstGain != 0.0f)
                to = std::min (to, (int) e[1].firstTime - 24);
            else
                to = impulseLength; // events overlap: the whole echo counts
            const double measured = windowEnergy (echo, from, to);
            a.channels[c].energy = (float) (channelShare[c] * firstEchoEnergy / measured);
            if (! (a.channels[c].energy > 0.0f) || ! std::isfinite (a.channels[c].energy))
                throw std::runtime_error ("no echo energy at " + std::to_string (a.timeMs) + " ms");
        }
    }

    return d;
}
} // namespace modelgen
