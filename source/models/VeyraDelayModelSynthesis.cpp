/*
 * Builds the stereo echo impulse for one delay time out of the measured anchors. makeImpulse maps
 * the time to a branch and picks one anchor, or two neighbours with a weight, inside that branch.
 * For each channel it then blends the events, adds two kernel taps per event to a scratch buffer,
 * and lets finishChannel integrate, normalise and filter the sum into the output. Both channels
 * share the scratch, which finishChannel overwrites, so it has to be cleared before each use. The
 * model itself is only read.
 */
#include "models/VeyraDelayModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__clang__)
// Fused multiply-adds would change the single-precision results the tests pin down.
#pragma STDC FP_CONTRACT OFF
#endif

namespace
{
using Anchor = VeyraDelayModel::Anchor;
using Event = Anchor::Event;

constexpr float exactHitTolerance = 5e-8f;
// Bounds the allocation for a model that is not ready, whose impulseLength may be any number read
// from a rejected header.
constexpr int largestSilentLength = 1 << 20;

// Correction filter: input gain of -12 dB, one-sample pre-emphasis and a faint 16-sample echo.
constexpr float correctionInputGain = 0.25118864f;
constexpr float correctionPreviousWeight = 0.63762814f;
constexpr float correctionEchoWeight = 0.00074658584f;
constexpr int correctionEchoDelay = 16;

// NaN fails the first comparison and comes out as 0.
inline float clampUnit (float value) noexcept
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

inline float lerp (float lower, float upper, float w) noexcept
{
    return (1.0f - w) * lower + w * upper;
}

/** Gains of one sign move geometrically, so an echo fades evenly in decibels. */
inline float interpolateGain (float lower, float upper, float w) noexcept
{
    // A logarithm needs two non-zero gains of one sign; otherwise the blend is linear and may pass
    // through zero.
    if (lower == 0.0f || upper == 0.0f || (lower < 0.0f) != (upper < 0.0f))
        return lerp (lower, upper, w);

    // Halfway between 0.1 and 0.4 this gives 0.2, where a linear blend would give 0.25.
    const float magnitude = expf ((1.0f - w) * logf (std::abs (lower)) + w * logf (std::abs (upper)));
    return lower < 0.0f ? -magnitude : magnitude;
}

// The anchors to blend and the weight of the upper one. Both pointers are null when the branch has
// no anchors, and equal when nothing is to be blended. They point into the model's vector and hold
// only while it is unchanged.
struct Choice
{
    const Anchor* lower = nullptr;
    const Anchor* upper = nullptr;
    float w = 0.0f;
};

// Neighbours are found by coordinate, but the weight is measured on the timeMs scale with t.
// Anchors of other branches are skipped, so a blend does not cross a branch border.
Choice chooseAnchors (const std::vector<Anchor>& anchors, int branch, float delayTime, float t) noexcept
{
    const Anchor* first = nullptr;
    const Anchor* last = nullptr;

    for (const auto& anchor : anchors)
    {
        if (anchor.branch != branch)
            continue;

        if (std::abs (anchor.coordinate - delayTime) <= exactHitTolerance)
            return { &anchor, &anchor, 0.0f };

        if (first == nullptr)
            first = &anchor;

        last = &anchor;
    }

    if (first == nullptr)
        return {};

    // Outside the branch's own range the nearest end anchor is held; nothing is extrapolated.
    if (delayTime <= first->coordinate)
        return { first, first, 0.0f };

    if (delayTime >= last->coordinate)
        return { last, last, 0.0f };

    const Anchor* lower = nullptr;
    const Anchor* upper = nullptr;

    for (const auto& anchor : anchors)
    {
        if (anchor.branch != branch)
            continue;

        // With coordinates 0.2, 0.3 and 0.5 and a time of 0.35, lower moves on to 0.3 and upper
        // stops at 0.5.
        if (anchor.coordinate < delayTime)
        {
            lower = &anchor;
            upper = nullptr;
        }
        else if (upper == nullptr && lower != nullptr && anchor.coordinate > delayTime)
        {
            upper = &anchor;
        }
    }

    // first < delayTime < last always leaves a bracket; the check only keeps null unreachable.
    if (lower == nullptr || upper == nullptr)
        return { first, first, 0.0f };

    // Times of 40 and 60 with t at 45 give 0.25. FLT_MIN keeps the divisor above zero when both
    // anchors have the same time.
    const float w = (t - lower->timeMs) / std::max (upper->timeMs - lower->timeMs, FLT_MIN);
    return { lower, upper, clampUnit (w) };
}

/** The interpolated events of one channel; returns how many are in use. */
int interpolateEvents (const Anchor& lowerAnchor, const Anchor& upperAnchor, int channel, float w,
                       float thirdEventFadeStart, Event (&events)[3]) noexcept
{
    const auto& L = lowerAnchor.channels[channel];
    const auto& U = upperAnchor.channels[channel];
    // Only events that both anchors use are blended here; a third one that exists at the upper
    // anchor alone is added below.
    int count = juce::jlimit (0, 3, std::min (lowerAnchor.eventCount, upperAnchor.eventCount));

    for (int k = 0; k < count; ++k)
    {
        events[k].firstTime = lerp (L.events[k].firstTime, U.events[k].firstTime, w);
        events[k].firstGain = interpolateGain (L.events[k].firstGain, U.events[k].firstGain, w);
        events[k].secondTime = lerp (L.events[k].secondTime, U.events[k].secondTime, w);
        events[k].secondGain = interpolateGain (L.events[k].secondGain, U.events[k].secondGain, w);
    }

    if (lowerAnchor.eventCount == 2 && upperAnchor.eventCount == 3)
    {
        // The third echo stays out until w passes the fade start, then rises on a smooth curve.
        // With a start of 0.5 and w at 0.75, s is 0.5 and the fade is 0.5.
        const float s = clampUnit ((w - thirdEventFadeStart) / (1.0f - thirdEventFadeStart));
        const float fade = s * s * (3.0f - 2.0f * s);

        if (fade > 0.0f)
        {
            // The third echo enters at the upper anchor's spacing behind the lower's second one.
            const float gap = U.events[2].firstTime - U.events[1].firstTime;
            // With the lower second echo at 1000, the upper second and third at 1200 and 1500 and
            // w at 0.5, the gap is 300 and the echo lands at 1400. At w = 1 it reaches the upper
            // anchor's own time.
            events[2].firstTime = w * U.events[2].firstTime + (1.0f - w) * (L.events[1].firstTime + gap);
            events[2].firstGain = fade * U.events[2].firstGain;
            events[2].secondTime = w * U.events[2].secondTime + (1.0f - w) * (L.events[1].secondTime + gap);
            events[2].secondGain = fade * U.events[2].secondGain;
            count = 3;
        }
    }

    return count;
}

// Adds one scaled kernel with its centre on the rounded time. Overlapping taps sum, and whatever
// falls outside the impulse is cut off.
void placeTap (float* scratch, int length, const float* kernel, int kernelLength, int tapOffset,
               int kernelCentre, float time, float gain) noexcept
{
    const double position = std::nearbyint ((double) time + (double) tapOffset);

    // Far outside int32 the tap is far outside the impulse as well.
    if (! (position >= (double) INT32_MIN && position <= (double) INT32_MAX))
        return;

    // The 64-bit type keeps the sums below from overflowing near the int32 limits. For position 1,
    // centre 3 and 67 kernel samples, start is -2, so samples 0 to 64 receive kernel values 2 to
    // 66.
    const auto start = (int64_t) position - (int64_t) kernelCentre;
    const auto from = std::max<int64_t> (start, 0);
    const auto to = std::min<int64_t> (start + kernelLength, length);

    for (auto i = from; i < to; ++i)
        scratch[i] += gain * kernel[i - start];
}

/** Integrates the scratch into dst, normalises it to the target energy and runs the
    correction filter over it. The scratch is used up. */
void finishChannel (float* dst, float* scratch, int length, float targetEnergy, double levelScale) noexcept
{
    float sum = 0.0f;
    double energy = 0.0;

    for (int i = 0; i < length; ++i)
    {
        sum += scratch[i];
        dst[i] = sum;
        energy += (double) sum * (double) sum;
    }

    // A measured energy of 4 and a target of 1 give a factor of 0.5. The energy is taken before
    // the correction filter, and levelScale acts on amplitude on top of it.
    const auto scale = (float) (levelScale * std::sqrt ((double) targetEnergy / std::max (energy, DBL_MIN)));

    // Taps that integrate to (next to) nothing cannot be scaled up to an echo: stay silent.
    if (energy == 0.0 || ! std::isfinite (scale))
    {
        std::fill (dst, dst + length, 0.0f);
        return;
    }

    // The filter input goes into the scratch, so that both loops below vectorise.
    float* u = scratch;

    // From here on dst is no longer needed as input, so the filter can write its output there
    // while it reads from u. Dividing by the gain raises the level about 3.98 times.
    for (int i = 0; i < length; ++i)
        u[i] = (dst[i] * scale) / correctionInputGain;

    const int head = std::min (length, correctionEchoDelay);

    // The first 16 samples have no output far enough back for the echo term, and sample 0 has no
    // predecessor.
    for (int i = 0; i < head; ++i)
        dst[i] = u[i] - correctionPreviousWeight * (i > 0 ? u[i - 1] : 0.0f);

    // The echo reads the filter's own output, so it repeats every 16 samples with falling
    // strength, and the loop has to run upwards.
    for (int i = head; i < length; ++i)
        dst[i] = (u[i] - correctionPreviousWeight * u[i - 1]) + correctionEchoWeight * dst[i - correctionEchoDelay];
}
} // namespace

juce::AudioBuffer<float> VeyraDelayModel::makeImpulse (float delayTime) const
{
    // Every channel of an echo is written whole, so only the silent results are cleared.
    juce::AudioBuffer<float> out (2, juce::jlimit (1, largestSilentLength, impulseLength));

    // Written as a negated comparison so that a NaN time also ends in silence.
    if (! (delayTime > 0.0f) || ! ready || impulseLength <= 0 || tapKernel.empty() || anchors.empty())
    {
        out.clear();
        return out;
    }

    // The time grows with the square of the control: 0.5 gives t = 125 and 1 gives 500.
    const float d = std::min (delayTime, 1.0f);
    const float t = d * (d * 500.0f);
    // Counts the thresholds at or below t, so a t equal to a threshold already belongs to the
    // branch above it.
    const auto branch = (int) (std::upper_bound (branchThresholds.begin(), branchThresholds.end(), t)
                               - branchThresholds.begin());
    const auto choice = chooseAnchors (anchors, branch, delayTime, t);

    if (choice.lower == nullptr)
    {
        out.clear();
        return out;
    }

    // Below the earliest anchor the echo keeps that side's shape but fades towards zero: half the
    // first coordinate gives half the amplitude.
    const double levelScale = delayTime < anchors.front().coordinate
                                ? (double) (delayTime / anchors.front().coordinate)
                                : 1.0;

    std::vector<float> scratch ((size_t) impulseLength);

    for (int channel = 0; channel < 2; ++channel)
    {
        Event events[3];
        const int count = interpolateEvents (*choice.lower, *choice.upper, channel, choice.w,
                                             thirdEventFadeStart, events);

        // The previous channel left its filter input here, and placeTap adds to what it finds.
        std::fill (scratch.begin(), scratch.end(), 0.0f);

        for (int k = 0; k < count; ++k)
        {
            placeTap (scratch.data(), impulseLength, tapKernel.data(), (int) tapKernel.size(),
                      tapOffset, kernelCentre, events[k].firstTime, events[k].firstGain);
            placeTap (scratch.data(), impulseLength, tapKernel.data(), (int) tapKernel.size(),
                      tapOffset, kernelCentre, events[k].secondTime, events[k].secondGain);
        }

        const float lowerEnergy = choice.lower->channels[channel].energy;
        const float upperEnergy = choice.upper->channels[channel].energy;
        const float w = choice.w;
        // Energies blend geometrically like the gains; the loader admits only positive ones, so
        // both logarithms are finite.
        const float targetEnergy = expf ((1.0f - w) * logf (lowerEnergy) + w * logf (upperEnergy));

        finishChannel (out.getWritePointer (channel), scratch.data(), impulseLength, targetEnergy, levelScale);
    }

    return out;
}
