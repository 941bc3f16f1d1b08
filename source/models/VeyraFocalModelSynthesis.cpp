/*
 * Builds two-channel impulses for a focal, pan and depth from the loaded tables. makeImpulse picks
 * the sources: wide comes from a pan and depth grid with a correction around one depth, while the
 * other focals blend a near source into a measured family as depth grows. findVeyraInterval turns
 * a coordinate into two neighbours and a weight, which the interpolation then uses. The model is
 * only read here, and without a loaded one the result is silence of the length a loaded one would
 * give.
 */
#include "models/VeyraFocalModel.h"

#include <algorithm>
#include <cmath>

#if defined(__clang__)
// Fused multiply-adds would change the single-precision results the tests pin down.
#pragma STDC FP_CONTRACT OFF
#endif

namespace
{
constexpr float exactHitTolerance = 5e-8f;

// Lengths of the results when the model is not loaded: what a loaded file always holds.
constexpr int loadedWideLength = 24000;
// Indexed like the families array: medium, tight, close.
constexpr int loadedFamilyLengths[3] = { 2067, 1197, 256 };

// A length left behind by a failed load may be anything; never allocate without bound.
constexpr int largestSilentLength = 1 << 20;

// Sample regions of a measured impulse: interpolated head, hand-over ramp, nearest-position tail.
constexpr int headEnd = 256;
constexpr int rampEnd = 320;

// Switch point of the tight family's second tail source between 0.41875 and 0.421875.
constexpr int tightSecondTailStart = 1163;

constexpr float correctionReach = 0.09375f;

/** NaN goes to the lower end, so a bad argument can never reach the arithmetic. */
inline float clampTo (float value, float lower, float upper) noexcept
{
    return value > lower ? (value < upper ? value : upper) : lower;
}

inline float smoothstep (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

juce::AudioBuffer<float> silentBuffer (int length)
{
    // At least one sample, so a zero or negative length still gives a usable buffer.
    juce::AudioBuffer<float> out (2, juce::jlimit (1, largestSilentLength, length));
    out.clear();
    return out;
}

// The code after this test indexes impulses by position, channel and sample without further bounds
// checks, and relies on this exact size.
bool isConsistent (const VeyraFocalModel::Family& family) noexcept
{
    return family.length > 0 && ! family.coordinates.empty()
        && family.impulses.size() == family.coordinates.size() * 2 * (size_t) family.length;
}

void interpolate (float* dst, const float* a, const float* b, float t, int count) noexcept
{
    const float u = 1.0f - t;
    for (int i = 0; i < count; ++i)
        dst[i] = u * a[i] + t * b[i];
}

/** One channel of a measured impulse between two stored positions: the head is
    interpolated, a ramp hands over to tailSource, which holds until secondTailStart,
    from where secondTailSource is copied. */
void writeMeasuredChannel (float* out, const float* lower, const float* upper, float t,
                           const float* tailSource, const float* secondTailSource,
                           int secondTailStart, int length) noexcept
{
    interpolate (out, lower, upper, t, std::min (length, headEnd));

    if (length >= headEnd + 1)
    {
        const int rampStop = std::min (length, rampEnd);
        // Makes the ramp end on exactly 1: with rampStop 320 the divisor is 320 - 257 = 63, so w
        // runs from 0 at sample 256 to 63 / 63 at sample 319. For a length of 257 the max keeps
        // the divisor at 1 instead of 0.
        const auto denominator = (float) (std::max (rampStop, headEnd + 2) - (headEnd + 1));
        const float u = 1.0f - t;

        for (int i = headEnd; i < rampStop; ++i)
        {
            const float w = (float) (i - headEnd) / denominator;
            const float head = u * lower[i] + t * upper[i];
            out[i] = (1.0f - w) * head + w * tailSource[i];
        }
    }

    // Never below rampEnd, so an impulse of 256 samples takes neither copy. With length 1197 and a
    // second tail from 1163, samples 320 to 1162 come from tailSource and the last 34 from
    // secondTailSource.
    const int firstTailStop = std::max (rampEnd, std::min (length, secondTailStart));

    if (firstTailStop > rampEnd)
        juce::FloatVectorOperations::copy (out + rampEnd, tailSource + rampEnd, firstTailStop - rampEnd);

    if (length > firstTailStop)
        juce::FloatVectorOperations::copy (out + firstTailStop, secondTailSource + firstTailStop,
                                           length - firstTailStop);
}

/** dst = dstWeight x dst + otherWeight x other, where other is no longer than dst and
    counts as 0 past its end. */
void blendInto (juce::AudioBuffer<float>& dst, float dstWeight, const juce::AudioBuffer<float>& other, float otherWeight) noexcept
{
    const int shared = other.getNumSamples();
    const int length = dst.getNumSamples();

    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = dst.getWritePointer (ch);
        const float* src = other.getReadPointer (ch);

        for (int i = 0; i < shared; ++i)
            out[i] = dstWeight * out[i] + otherWeight * src[i];

        juce::FloatVectorOperations::multiply (out + shared, dstWeight, length - shared);
    }
}

inline bool within (float value, float target) noexcept
{
    return std::abs (value - target) <= exactHitTolerance;
}
} // namespace

VeyraInterval findVeyraInterval (const float* coordinates, int count, float value) noexcept
{
    if (coordinates == nullptr || count <= 0)
        return {};

    // The first coordinate not below value. For 0.3 among 0, 0.25 and 0.5 this is index 2, which
    // leads to lo 1, hi 2 and t = 0.05 / 0.25 = 0.2.
    const auto k = (int) (std::lower_bound (coordinates, coordinates + count, value) - coordinates);

    // Beyond the last coordinate the last position is held.
    if (k == count)
        return { count - 1, count - 1, 0.0f };

    // Equal lo and hi tell the callers to leave out the neighbour instead of interpolating.
    if (std::abs (coordinates[k] - value) <= exactHitTolerance)
        return { k, k, 0.0f };

    // There is no lower neighbour. A NaN value ends here too, since its comparisons are all false.
    if (k == 0)
        return {};

    return { k - 1, k, (value - coordinates[k - 1]) / (coordinates[k] - coordinates[k - 1]) };
}

juce::AudioBuffer<float> VeyraFocalModel::makeMeasuredImpulse (const Family& family, float pan) const
{
    if (! ready || ! isConsistent (family))
        return silentBuffer (family.length);

    const float p = clampTo (pan, 0.0f, 1.0f);
    // Positions are stored by distance from the centre: pans 0.3 and 0.7 both look up 0.2 and
    // differ only in the channel swap.
    const float r = std::abs (p - 0.5f);
    const int length = family.length;
    const auto& c = family.coordinates;
    const auto interval = findVeyraInterval (c.data(), (int) c.size(), r);

    const auto position = [&] (int k, int channel) {
        return family.impulses.data() + (size_t) (2 * k + channel) * (size_t) length;
    };

    // Mirroring is done by writing each stored channel into the other output channel.
    const bool swapChannels = family.upperPanSide != (p > 0.5f);

    juce::AudioBuffer<float> out (2, length);

    if (interval.lo == interval.hi)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (out.getWritePointer (swapChannels ? 1 - ch : ch),
                                               position (interval.hi, ch), length);
        return out;
    }

    const int lo = interval.lo, hi = interval.hi;
    const float t = interval.t;

    // The tail comes whole from the nearer position and is not mixed. A tie within the tolerance
    // goes to lo.
    int tailPosition = ((c[(size_t) hi] - r) < (r - c[(size_t) lo]) - exactHitTolerance) ? hi : lo;
    int secondTailPosition = tailPosition;
    int secondTailStart = length;

    // The depth-zero record is named tight as well, but its coordinates 0 and 0.25 do not match
    // here. In this gap the two tails switch at different weights: t = 0.7 keeps lo up to sample
    // 1162 and takes hi from 1163 on.
    if (family.name == "tight" && within (c[(size_t) lo], 0.41875f) && within (c[(size_t) hi], 0.421875f))
    {
        tailPosition = t >= 0.765625f ? hi : lo;
        secondTailPosition = t >= 0.640625f ? hi : lo;
        secondTailStart = tightSecondTailStart;
    }

    for (int ch = 0; ch < 2; ++ch)
        writeMeasuredChannel (out.getWritePointer (swapChannels ? 1 - ch : ch),
                              position (lo, ch), position (hi, ch), t,
                              position (tailPosition, ch), position (secondTailPosition, ch),
                              secondTailStart, length);

    return out;
}

juce::AudioBuffer<float> VeyraFocalModel::makeWideImpulse (float pan, float depth) const
{
    if (! ready)
        return silentBuffer (loadedWideLength);

    const int length = wideLength;
    const auto panCount = widePanCoordinates.size();
    const auto depthCount = wideDepthCoordinates.size();

    // A negative phaseLength has to be caught before the cast to size_t turns it into a huge
    // number. The size products then keep the pointers formed below inside their vectors.
    if (length <= 0 || panCount == 0 || depthCount == 0 || phaseLength < 0
        || wideImpulses.size() != panCount * depthCount * 2 * (size_t) length
        || phaseImpulses.size() != phaseCoordinates.size() * (size_t) phaseLength)
        return silentBuffer (length);

    const float x = clampTo (pan, widePanCoordinates.front(), widePanCoordinates.back());
    const float y = clampTo (depth, wideDepthCoordinates.front(), wideDepthCoordinates.back());
    const auto across = findVeyraInterval (widePanCoordinates.data(), (int) panCount, x);
    const auto down = findVeyraInterval (wideDepthCoordinates.data(), (int) depthCount, y);

    const auto grid = [&] (int p, int d, int channel) {
        // Depth is the slowest index, followed by pan, channel and sample. With 9 pans, pan 2,
        // depth 1 and channel 1 start at ((1 x 9 + 2) x 2 + 1) x 24000 = 552000.
        return wideImpulses.data() + (((size_t) d * panCount + (size_t) p) * 2 + (size_t) channel) * (size_t) length;
    };

    juce::AudioBuffer<float> out (2, length);
    const float tx = across.t, ty = down.t;
    const float ux = 1.0f - tx, uy = 1.0f - ty;

    // On a grid line a zero weight only adds zeros, so its neighbours are not read at all.
    for (int ch = 0; ch < 2; ++ch)
    {
        float* dst = out.getWritePointer (ch);
        const float* a = grid (across.lo, down.lo, ch);

        if (across.lo == across.hi && down.lo == down.hi)
        {
            juce::FloatVectorOperations::copy (dst, a, length);
        }
        else if (down.lo == down.hi)
        {
            interpolate (dst, a, grid (across.hi, down.lo, ch), tx, length);
        }
        else if (across.lo == across.hi)
        {
            interpolate (dst, a, grid (across.lo, down.hi, ch), ty, length);
        }
        else
        {
            const float* b = grid (across.hi, down.lo, ch);
            const float* c = grid (across.lo, down.hi, ch);
            const float* d = grid (across.hi, down.hi, ch);

            for (int i = 0; i < length; ++i)
                dst[i] = uy * (ux * a[i] + tx * b[i]) + ty * (ux * c[i] + tx * d[i]);
        }
    }

    // The correction works on the raw arguments, not the clamped ones.
    const float g = std::abs (depth - phaseCentreDepth);

    // The negated comparison lets a NaN depth leave here as well. Around a centre of 0.46875 the
    // correction acts between depths 0.375 and 0.5625, ends excluded.
    if (! (g < correctionReach) || phaseCoordinates.empty())
        return out;

    // Full at the centre and 0 at the edge of the reach: depth 0.421875 gives g = 0.046875, half
    // the reach, so w = 0.5.
    const float w = smoothstep (clampTo (1.0f - g / correctionReach, 0.0f, 1.0f));

    if (w <= 0.0f)
        return out;

    // The rows are looked up on the lower half of the pan range: pan 0.8 uses coordinate 0.2 and
    // corrects channel 1, pan 0.2 uses the same rows for channel 0.
    const float e = pan > 0.5f ? 1.0f - pan : pan;

    if (! (e >= phaseCoordinates.front() && e <= phaseCoordinates.back()))
        return out;

    const auto rows = findVeyraInterval (phaseCoordinates.data(), (int) phaseCoordinates.size(), e);
    const float u = smoothstep (clampTo (rows.t, 0.0f, 1.0f));
    const float* low = phaseImpulses.data() + (size_t) rows.lo * (size_t) phaseLength;
    const float* high = phaseImpulses.data() + (size_t) rows.hi * (size_t) phaseLength;
    float* dst = out.getWritePointer (pan > 0.5f ? 1 : 0);
    const int count = std::min (phaseLength, length);
    const float keep = 1.0f - w, rowKeep = 1.0f - u;

    // Only the first phaseLength samples change; the rest keep the grid's result.
    for (int i = 0; i < count; ++i)
        dst[i] = keep * dst[i] + w * (rowKeep * low[i] + u * high[i]);

    return out;
}

juce::AudioBuffer<float> VeyraFocalModel::makeImpulse (Focal focal, float pan, float depth) const
{
    if (focal == wide)
        return makeWideImpulse (pan, depth);

    if (focal != medium && focal != tight && focal != closeUp)
        return silentBuffer (ready ? wideLength : loadedWideLength);

    // The depth from which the measured family is heard alone. Medium at 0.125 and closeUp at
    // 0.375 are both halfway there, with s = 0.5.
    const float reach = focal == closeUp ? 0.75f : 0.25f;
    const float s = clampTo (smoothstep (clampTo (depth / reach, 0.0f, 1.0f)), 0.0f, 1.0f);
    // Relies on the enumerators after wide having the same order as the families array.
    const int familyIndex = (int) focal - 1;

    if (! ready)
        return silentBuffer (s >= 1.0f ? loadedFamilyLengths[familyIndex] : loadedWideLength);

    // The family impulse is returned unpadded, so a loaded medium goes from 24000 samples to 2067
    // at this depth. Callers have to take the length from the buffer.
    if (s >= 1.0f)
        return makeMeasuredImpulse (families[(size_t) familyIndex], pan);

    // Medium has no depth-zero record, so its near end is the wide impulse at depth 0. Tight and
    // close sit one place lower in depthZeroFamilies than in families, hence the second
    // subtraction.
    auto nearSource = focal == medium ? makeWideImpulse (pan, 0.0f)
                                      : makeMeasuredImpulse (depthZeroFamilies[(size_t) familyIndex - 1], pan);

    if (s <= 0.0f)
        return nearSource;

    auto farSource = makeMeasuredImpulse (families[(size_t) familyIndex], pan);

    // The blend is written into whichever source is longer, which is then returned as it is.
    if (nearSource.getNumSamples() >= farSource.getNumSamples())
    {
        blendInto (nearSource, 1.0f - s, farSource, s);
        return nearSource;
    }

    blendInto (farSource, s, nearSource, 1.0f - s);
    return farSource;
}
