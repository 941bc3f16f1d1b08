/*
 * Checks the three stages of VeyraFocalModel: makeMeasuredImpulse for one family of stored
 * positions, makeWideImpulse for a pan and depth grid with a correction near one depth, and
 * makeImpulse, which blends a near and a far source by depth. The first two are compared bit for
 * bit with plain references that share refInterval for finding neighbours and weights. makeImpulse
 * is compared with blends of the outputs of the other two, so its tests build on theirs. The
 * stored test values encode their own position, which lets a test name the expected source of a
 * sample.
 */
#include "models/VeyraFocalModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Buffer = juce::AudioBuffer<float>;
using Family = VeyraFocalModel::Family;

//==============================================================================
// Plain references, written sample by sample the way the behaviour reads.

float refClamp (float v, float lo, float hi) { return std::min (std::max (v, lo), hi); }
float refSmooth (float x) { return x * x * (3.0f - 2.0f * x); }

// k becomes the first coordinate not below v, and only that one is tested for a hit. A value just
// below a coordinate therefore snaps to it, while one just above does not. NaN compares false,
// stops at k = 0 and gives the first position. The list must not be empty, or the index would be
// -1.
VeyraInterval refInterval (const std::vector<float>& c, float v)
{
    const int n = (int) c.size();
    int k = 0;
    while (k < n && c[(size_t) k] < v)
        ++k;
    if (k == n)
        return { n - 1, n - 1, 0.0f };
    if (std::abs (c[(size_t) k] - v) <= 5e-8f)
        return { k, k, 0.0f };
    if (k == 0)
        return { 0, 0, 0.0f };
    return { k - 1, k, (v - c[(size_t) k - 1]) / (c[(size_t) k] - c[(size_t) k - 1]) };
}

float sampleOf (const Family& f, int k, int ch, int i)
{
    return f.impulses[(size_t) ((2 * k + ch) * f.length + i)];
}

Buffer refMeasured (const Family& f, float pan)
{
    const float p = refClamp (pan, 0.0f, 1.0f);
    // The distance from the centre, 0 to 0.5. Both sides share the same stored positions; the
    // channel swap at the end tells them apart.
    const float r = std::abs (p - 0.5f);
    const auto [lo, hi, t] = refInterval (f.coordinates, r);
    const int L = f.length;
    Buffer out (2, L);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < L; ++i)
        {
            float v;
            if (lo == hi)
            {
                v = sampleOf (f, hi, ch, i);
            }
            else
            {
                const auto& c = f.coordinates;
                // The tail copies one position, the nearer one. A tie within 5e-8 goes to the
                // lower: at pan 0.4375 in the medium family both neighbours are 0.0625 away.
                int m = (c[(size_t) hi] - r) < (r - c[(size_t) lo]) - 5e-8f ? hi : lo;
                int tail2 = m;
                int split = L;
                if (f.name == "tight" && std::abs (c[(size_t) lo] - 0.41875f) <= 5e-8f
                    && std::abs (c[(size_t) hi] - 0.421875f) <= 5e-8f)
                {
                    // Between these two neighbours the tail switches later than halfway, and in
                    // two parts. From t = 0.640625 the samples from 1163 on come from the upper
                    // position, from t = 0.765625 the earlier ones do as well.
                    m = t >= 0.765625f ? hi : lo;
                    tail2 = t >= 0.640625f ? hi : lo;
                    split = 1163;
                }
                v = (1.0f - t) * sampleOf (f, lo, ch, i) + t * sampleOf (f, hi, ch, i);
                const int E = std::min (L, 320);
                if (L >= 257 && i >= 256 && i < E)
                {
                    // The ramp leads from the blend to the copied position, so nothing jumps at
                    // 320: w is 0 at sample 256 and 63 / 63 = 1 at 319. A family shorter than 320
                    // ends the ramp on its own last sample, and with 257 samples the max keeps the
                    // divisor at 1 instead of 0.
                    const float w = (float) (i - 256) / (float) (std::max (E, 258) - 257);
                    v = (1.0f - w) * v + w * sampleOf (f, m, ch, i);
                }
                if (L >= 321 && i >= 320)
                    v = sampleOf (f, i >= split ? tail2 : m, ch, i);
            }
            out.setSample (ch, i, v);
        }
    }

    // Swaps the channels when pan is on the side the family was not stored for. Exactly 0.5 counts
    // as the lower side.
    if (f.upperPanSide != (p > 0.5f))
    {
        Buffer swapped (2, L);
        swapped.copyFrom (0, 0, out, 1, 0, L);
        swapped.copyFrom (1, 0, out, 0, 0, L);
        return swapped;
    }
    return out;
}

Buffer refWide (const VeyraFocalModel& m, float pan, float depth)
{
    const auto& pc = m.widePanCoordinates;
    const auto& dc = m.wideDepthCoordinates;
    // Pan and depth are held at the edges of the grid here, while the correction further down
    // works with the unclamped values.
    const auto x = refInterval (pc, refClamp (pan, pc.front(), pc.back()));
    const auto y = refInterval (dc, refClamp (depth, dc.front(), dc.back()));
    const int L = m.wideLength;
    const auto G = [&] (int p, int d, int c, int i) { return m.wideImpulses[(((size_t) d * pc.size() + (size_t) p) * 2 + (size_t) c) * (size_t) L + (size_t) i]; };

    Buffer out (2, L);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < L; ++i)
            out.setSample (c, i, (1.0f - y.t) * ((1.0f - x.t) * G (x.lo, y.lo, c, i) + x.t * G (x.hi, y.lo, c, i)) + y.t * ((1.0f - x.t) * G (x.lo, y.hi, c, i) + x.t * G (x.hi, y.hi, c, i)));

    // The correction reaches 0.09375 to either side of the centre depth. Halfway out, at 0.046875,
    // w is smooth (0.5) = 0.5; at the full distance the grid value stands alone.
    const float g = std::abs (depth - m.phaseCentreDepth);
    if (g >= 0.09375f || m.phaseCoordinates.empty())
        return out;
    const float w = refSmooth (refClamp (1.0f - g / 0.09375f, 0.0f, 1.0f));
    if (w <= 0.0f)
        return out;
    // Folds pan to the distance from its nearer edge, so 0.25 and 0.75 both give 0.25. Unclamped
    // pans of -0.1 and 1.1 give about -0.1, which lies before the first row.
    const float e = pan > 0.5f ? 1.0f - pan : pan;
    if (e < m.phaseCoordinates.front() || e > m.phaseCoordinates.back())
        return out;
    const auto rows = refInterval (m.phaseCoordinates, e);
    // The weight between rows is smoothed, unlike the linear weights of the grid. Only one channel
    // is changed afterwards: 0 up to and including the centre, 1 above it.
    const float u = refSmooth (refClamp (rows.t, 0.0f, 1.0f));
    const int ch = pan > 0.5f ? 1 : 0;
    for (int i = 0; i < std::min (m.phaseLength, L); ++i)
    {
        const float row = (1.0f - u) * m.phaseImpulses[(size_t) (rows.lo * m.phaseLength + i)]
                        + u * m.phaseImpulses[(size_t) (rows.hi * m.phaseLength + i)];
        out.setSample (ch, i, (1.0f - w) * out.getSample (ch, i) + w * row);
    }
    return out;
}

//==============================================================================
void expectIdentical (const Buffer& actual, const Buffer& expected)
{
    ASSERT_EQ (actual.getNumChannels(), 2);
    ASSERT_EQ (expected.getNumChannels(), 2);
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
                FAIL() << "channel " << ch << " sample " << i << ": " << actual.getSample (ch, i)
                       << " != " << expected.getSample (ch, i);
}

void expectSilent (const Buffer& b, int length)
{
    // The shape is asserted first because findMinMax below reads length samples from both
    // channels.
    ASSERT_EQ (b.getNumChannels(), 2);
    ASSERT_EQ (b.getNumSamples(), length);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (b.findMinMax (ch, 0, length), juce::Range<float>()) << "channel " << ch;
}

/** Stored sample values say where they come from: position k, channel ch, sample i. */
float storedValue (int k, int ch, int i)
{
    // Multiples of 1/16 this small are exact in float, and so are their halves, which allows exact
    // comparison of blends. The position part changes sign with the channel, so a missing swap is
    // noticed.
    return (float) (k + 1) * (ch == 0 ? 1.0f : -1.0f) + (float) (i % 17) * 0.0625f;
}

Family makeFamily (const juce::String& name, std::vector<float> coordinates, int length, bool upperPanSide)
{
    Family f;
    f.name = name;
    f.coordinates = std::move (coordinates);
    f.length = length;
    f.upperPanSide = upperPanSide;
    // Position, channel and sample are nested in this order, the one sampleOf reads.
    f.impulses.resize (f.coordinates.size() * 2 * (size_t) length);
    for (int k = 0; k < (int) f.coordinates.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                f.impulses[(size_t) ((2 * k + ch) * length + i)] = storedValue (k, ch, i);
    return f;
}

float gridValue (int p, int d, int c, int i)
{
    // Pan moves the value by 0.5, depth by 4 and channel by 100, while the sample part stays below
    // 0.4, so a wrong grid index gives a wrong value.
    return (float) (p + 1) * 0.5f + (float) (d + 1) * 4.0f + (c == 0 ? 0.0f : 100.0f) + (float) (i % 13) * 0.03125f;
}

//==============================================================================
TEST (IntervalSearch, LowerBoundWithExactHitsAndClamping)
{
    const std::vector<float> c { 0.0f, 0.25f, 0.5f, 1.0f };
    // One float step from 0.25 is about 1.5e-8 down and 3e-8 up. Both are within 5e-8, yet only
    // the lower one counts as a hit.
    const float justBelowQuarter = std::nextafter (0.25f, 0.0f);
    const float justAboveQuarter = std::nextafter (0.25f, 1.0f);

    const struct
    {
        float value;
        int lo, hi;
        float t;
    } cases[] = {
        { -1.0f, 0, 0, 0.0f }, // below the first: clamped
        { 0.0f, 0, 0, 0.0f },
        { 0.125f, 0, 1, 0.5f },
        { 0.25f, 1, 1, 0.0f },
        { justBelowQuarter, 1, 1, 0.0f }, // within 5e-8 below a coordinate is a hit on it
        { 0.75f, 2, 3, 0.5f },
        { 1.0f, 3, 3, 0.0f },
        { 2.0f, 3, 3, 0.0f }, // above the last: clamped
        { std::nanf (""), 0, 0, 0.0f },
    };

    for (const auto& k : cases)
    {
        const auto r = findVeyraInterval (c.data(), (int) c.size(), k.value);
        EXPECT_EQ (r.lo, k.lo) << k.value;
        EXPECT_EQ (r.hi, k.hi) << k.value;
        EXPECT_EQ (r.t, k.t) << k.value;
    }

    // Just above a coordinate the lower bound is the next one, which is not within reach.
    const auto above = findVeyraInterval (c.data(), (int) c.size(), justAboveQuarter);
    EXPECT_EQ (above.lo, 1);
    EXPECT_EQ (above.hi, 2);
    EXPECT_GT (above.t, 0.0f);

    // With no coordinates the returned 0 is not a valid index, so a caller has to check for an
    // empty list itself.
    const auto none = findVeyraInterval (nullptr, 0, 0.5f);
    EXPECT_EQ (none.lo, 0);
    EXPECT_EQ (none.hi, 0);
}

//==============================================================================
class MeasuredImpulse : public ::testing::Test
{
protected:
    MeasuredImpulse() { model.ready = true; }

    VeyraFocalModel model;
    // With 400 samples the family has a full head, a full ramp and 80 samples of tail.
    Family medium = makeFamily ("medium", { 0.0f, 0.125f, 0.25f, 0.375f, 0.5f }, 400, false);
};

TEST_F (MeasuredImpulse, MatchesReferenceAcrossPans)
{
    const float pans[] = { 0.5f, 0.4375f, 0.4f, 0.6f, 0.3f, 0.01f, 0.0f, 1.0f, -0.1f, 1.3f, 0.5625f, 0.55f };

    for (const float pan : pans)
    {
        SCOPED_TRACE (pan);
        expectIdentical (model.makeMeasuredImpulse (medium, pan), refMeasured (medium, pan));
    }
}

TEST_F (MeasuredImpulse, HalfwayInterpolatesTheHeadAndTakesTheLowerTail)
{
    // Pan 0.4375: r = 0.0625, halfway between positions 0 and 1.
    const auto out = model.makeMeasuredImpulse (medium, 0.4375f);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i : { 0, 100, 255 })
            EXPECT_EQ (out.getSample (ch, i), 0.5f * storedValue (0, ch, i) + 0.5f * storedValue (1, ch, i));

        // The ramp starts from the head value and ends on the nearest (lower) position.
        EXPECT_EQ (out.getSample (ch, 256), 0.5f * storedValue (0, ch, 256) + 0.5f * storedValue (1, ch, 256));
        EXPECT_EQ (out.getSample (ch, 319), storedValue (0, ch, 319));
        // Sample 288 is 32 steps into a ramp of 63 steps. The head value is blended first and the
        // ramp applied to it, in the order of the reference, because the comparison is exact.
        const float w = 32.0f / 63.0f;
        const float head = 0.5f * storedValue (0, ch, 288) + 0.5f * storedValue (1, ch, 288);
        EXPECT_EQ (out.getSample (ch, 288), (1.0f - w) * head + w * storedValue (0, ch, 288));

        for (int i = 320; i < 400; ++i)
            ASSERT_EQ (out.getSample (ch, i), storedValue (0, ch, i));
    }
}

TEST_F (MeasuredImpulse, NearerUpperPositionGivesTheTail)
{
    const auto out = model.makeMeasuredImpulse (medium, 0.4f); // r = 0.1, t = 0.8

    // r is 0.025 from position 1 and 0.1 from position 0, so the tail is taken from position 1.
    for (int i = 320; i < 400; ++i)
        ASSERT_EQ (out.getSample (0, i), storedValue (1, 0, i));
}

TEST_F (MeasuredImpulse, CentreIsAnExactCopyOfTheFirstPosition)
{
    const auto out = model.makeMeasuredImpulse (medium, 0.5f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ (out.getSample (ch, i), storedValue (0, ch, i));
}

TEST_F (MeasuredImpulse, MirrorsTheOtherSideAndClampsPan)
{
    // Pan 0 gives r = 0.5, a hit on the last position, on the side this family is stored for, so
    // the channels come out unswapped.
    const auto stored = model.makeMeasuredImpulse (medium, 0.0f);
    const auto mirrored = model.makeMeasuredImpulse (medium, 1.0f);

    for (int i = 0; i < 400; ++i)
    {
        ASSERT_EQ (stored.getSample (0, i), storedValue (4, 0, i));
        ASSERT_EQ (mirrored.getSample (0, i), stored.getSample (1, i));
        ASSERT_EQ (mirrored.getSample (1, i), stored.getSample (0, i));
    }

    expectIdentical (model.makeMeasuredImpulse (medium, -0.1f), stored);
    expectIdentical (model.makeMeasuredImpulse (medium, 1.3f), mirrored);

    // A family stored for the upper side is mirrored below the centre, and at the centre itself.
    auto upper = medium;
    upper.upperPanSide = true;
    const auto centre = model.makeMeasuredImpulse (upper, 0.5f);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ (centre.getSample (1, i), storedValue (0, 0, i));
}

TEST_F (MeasuredImpulse, AboveTheLastCoordinateCopiesTheLastPosition)
{
    const auto shortRange = makeFamily ("medium", { 0.0f, 0.25f }, 400, false);
    // Beyond the last coordinate both ends of the interval are the same position, so the head is a
    // plain copy as well.
    const auto out = model.makeMeasuredImpulse (shortRange, 0.1f); // r = 0.4

    for (int i = 0; i < 400; ++i)
        ASSERT_EQ (out.getSample (0, i), storedValue (1, 0, i));
}

TEST_F (MeasuredImpulse, ShortFamiliesUseOnlyTheRegionsThatFit)
{
    // The lengths sit on the limits of the regions: 256 has no ramp, 257 one ramp sample of weight
    // 0, 258 is the shortest whose ramp reaches 1, 320 completes the ramp and 321 adds one tail
    // sample.
    for (const int length : { 1, 200, 256, 257, 258, 300, 320, 321 })
    {
        SCOPED_TRACE (length);
        const auto family = makeFamily ("close", { 0.0f, 0.125f, 0.5f }, length, false);
        expectIdentical (model.makeMeasuredImpulse (family, 0.4f), refMeasured (family, 0.4f));
    }

    // A 256-sample family is interpolated over its whole length.
    const auto close = makeFamily ("close", { 0.0f, 0.125f, 0.5f }, 256, false);
    const auto out = model.makeMeasuredImpulse (close, 0.4375f); // t = 0.5
    EXPECT_EQ (out.getSample (0, 255), 0.5f * storedValue (0, 0, 255) + 0.5f * storedValue (1, 0, 255));
}

TEST_F (MeasuredImpulse, TightFamilySwitchesItsTailAtFixedPoints)
{
    auto tight = makeFamily ("tight", { 0.40625f, 0.41875f, 0.421875f, 0.4375f }, 1197, true);

    // Source of [320, 1163) and of [1163, 1197), as position indices (1 = lower, 2 = upper).
    const struct
    {
        float t;
        int firstTail, secondTail;
    } cases[] = {
        { 0.3f, 1, 1 },
        { 0.63f, 1, 1 },
        { 0.65f, 1, 2 },
        { 0.7f, 1, 2 },
        { 0.76f, 1, 2 },
        { 0.77f, 2, 2 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.t);
        // 0.003125 is the distance between the two coordinates, so t is the intended weight up to
        // rounding. One rounding of a pan near 0.92 can shift t by about 1e-5, which is why the
        // cases stay clear of the switching points.
        const float pan = 0.5f + 0.41875f + k.t * 0.003125f;
        const auto out = model.makeMeasuredImpulse (tight, pan);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 320; i < 1163; ++i)
                ASSERT_EQ (out.getSample (ch, i), storedValue (k.firstTail, ch, i)) << i;
            for (int i = 1163; i < 1197; ++i)
                ASSERT_EQ (out.getSample (ch, i), storedValue (k.secondTail, ch, i)) << i;
        }

        expectIdentical (out, refMeasured (tight, pan));
    }

    // Any other family name, or other neighbours, keep the nearest-position rule.
    auto notTight = tight;
    notTight.name = "tighter";
    const float pan = 0.5f + 0.41875f + 0.7f * 0.003125f;
    // At t = 0.7 the nearest position is the upper one for the whole tail, where the tight family
    // would split it.
    const auto plain = model.makeMeasuredImpulse (notTight, pan);
    for (int i = 320; i < 1197; ++i)
        ASSERT_EQ (plain.getSample (0, i), storedValue (2, 0, i));

    // r = 0.415 lies between positions 0 and 1, nearer to 1. The name fits but the pair of
    // neighbours does not, so the tail is not split.
    const auto elsewhere = model.makeMeasuredImpulse (tight, 0.5f + 0.40625f + 0.7f * 0.0125f);
    for (int i = 320; i < 1197; ++i)
        ASSERT_EQ (elsewhere.getSample (0, i), storedValue (1, 0, i));
}

TEST_F (MeasuredImpulse, InvalidFamilyOrModelGivesSilence)
{
    auto empty = medium;
    empty.coordinates.clear();
    empty.impulses.clear();
    // The length field still says 400 although no data is left, and the silence follows that
    // field.
    expectSilent (model.makeMeasuredImpulse (empty, 0.3f), 400);

    auto short_ = medium;
    short_.impulses.pop_back();
    expectSilent (model.makeMeasuredImpulse (short_, 0.3f), 400);

    auto noLength = medium;
    noLength.length = 0;
    // A length of 0 is expected to give one silent sample, not an empty buffer.
    expectSilent (model.makeMeasuredImpulse (noLength, 0.3f), 1);

    auto garbage = medium;
    garbage.length = std::numeric_limits<int>::max();
    const auto bounded = model.makeMeasuredImpulse (garbage, 0.3f);
    // The length claims far more than the stored data holds. An allocation that followed it would
    // be huge, so the result has to stay within 1048576 samples.
    EXPECT_LE (bounded.getNumSamples(), 1 << 20);

    model.ready = false;
    expectSilent (model.makeMeasuredImpulse (medium, 0.3f), 400);
}

//==============================================================================
/** A 4 x 3 grid (pans 0, 0.25, 0.5, 1; depths 0, 0.25, 1), 1100 samples, and three
    64-sample correction rows at edge distances 0.05, 0.25, 0.5. */
class WideImpulse : public ::testing::Test
{
protected:
    WideImpulse()
    {
        model.widePanCoordinates = { 0.0f, 0.25f, 0.5f, 1.0f };
        model.wideDepthCoordinates = { 0.0f, 0.25f, 1.0f };
        model.wideLength = 1100;
        model.wideImpulses.resize (4 * 3 * 2 * 1100);
        // Depth is the outermost index, then pan, channel and sample, matching the lookup in
        // refWide.
        for (int d = 0; d < 3; ++d)
            for (int p = 0; p < 4; ++p)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 1100; ++i)
                        model.wideImpulses[(size_t) (((d * 4 + p) * 2 + c) * 1100 + i)] = gridValue (p, d, c, i);

        model.phaseCoordinates = { 0.05f, 0.25f, 0.5f };
        model.phaseLength = 64;
        model.phaseImpulses.resize (3 * 64);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 64; ++i)
                model.phaseImpulses[(size_t) (k * 64 + i)] = rowValue (k, i);
        model.phaseCentreDepth = 0.46875f;
        model.ready = true;
    }

    // Rows are negative while grid values are positive, so a corrected sample cannot be taken for
    // an uncorrected one.
    static float rowValue (int k, int i) { return -10.0f * (float) (k + 1) - (float) i * 0.125f; }

    /** The grid interpolation alone, without any correction. */
    Buffer uncorrected (float pan, float depth)
    {
        auto copy = model;
        // Without phase coordinates refWide returns right after the grid interpolation.
        copy.phaseCoordinates.clear();
        copy.phaseImpulses.clear();
        return refWide (copy, pan, depth);
    }

    VeyraFocalModel model;
};

TEST_F (WideImpulse, MatchesReferenceOnAndBetweenGridLines)
{
    // Depth 0.46875 takes the correction at full weight, 0.42 and 0.5 take it in part, and the
    // other depths are out of its reach. Pans and depths beyond the grid check the clamping.
    const struct
    {
        float pan, depth;
    } cases[] = {
        { 0.25f, 0.25f },
        { 0.3f, 0.25f },
        { 0.25f, 0.6f },
        { 0.3f, 0.6f },
        { 0.9f, 0.1f },
        { 0.7f, 0.46875f },
        { 0.4f, 0.42f },
        { 0.5f, 0.5f },
        { -0.2f, 1.4f },
        { 1.2f, -0.3f },
        { 0.0f, 0.0f },
        { 1.0f, 1.0f },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "pan " << k.pan << " depth " << k.depth);
        expectIdentical (model.makeWideImpulse (k.pan, k.depth), refWide (model, k.pan, k.depth));
    }
}

TEST_F (WideImpulse, GridPointIsTheStoredImpulse)
{
    // Depth 0.25 is 0.21875 away from the centre depth, too far for the correction, so the stored
    // values must come through unchanged.
    const auto out = model.makeWideImpulse (0.25f, 0.25f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1100; ++i)
            ASSERT_EQ (out.getSample (c, i), gridValue (1, 1, c, i));
}

TEST_F (WideImpulse, BilinearWeights)
{
    // pan 0.375 halfway between pans 1 and 2; depth 0.625 halfway between depths 1 and 2.
    const auto out = model.makeWideImpulse (0.375f, 0.625f);
    // The depth weight is (0.625 - 0.25) / 0.75 = 0.5. Pan is blended within each depth first,
    // then the two depths, and the correction is out of reach.
    const float expected = 0.5f * (0.5f * gridValue (1, 1, 1, 5) + 0.5f * gridValue (2, 1, 1, 5))
                         + 0.5f * (0.5f * gridValue (1, 2, 1, 5) + 0.5f * gridValue (2, 2, 1, 5));
    EXPECT_EQ (out.getSample (1, 5), expected);
}

TEST_F (WideImpulse, CorrectionReachAroundTheCentreDepth)
{
    // pan 0.25: edge distance 0.25, an exact hit on row 1; channel 0 is corrected.
    const struct
    {
        float depth;
        float weight;
    } cases[] = {
        { 0.375f, 0.0f },
        { 0.5625f, 0.0f },
        { 0.3f, 0.0f },
        { 0.46875f, 1.0f },
        { 0.421875f, 0.5f },
        { 0.515625f, 0.5f },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.depth);
        const auto out = model.makeWideImpulse (0.25f, k.depth);
        const auto grid = uncorrected (0.25f, k.depth);

        for (int i = 0; i < 1100; ++i)
        {
            // The rows hold 64 samples, so the rest of channel 0 stays on the grid value. Depths
            // 0.375 and 0.5625 lie exactly on the limit of 0.09375 and must leave the grid
            // untouched.
            const float expected = i < 64 ? (1.0f - k.weight) * grid.getSample (0, i) + k.weight * rowValue (1, i)
                                          : grid.getSample (0, i);
            ASSERT_EQ (out.getSample (0, i), expected) << i;
            ASSERT_EQ (out.getSample (1, i), grid.getSample (1, i)) << i;
        }
    }
}

TEST_F (WideImpulse, CorrectionSideAndEdgeDistance)
{
    // At the centre depth the weight is 1, so the row replaces the grid value entirely and can be
    // compared directly.
    const float depth = 0.46875f;

    // Same edge distance, opposite channels.
    const auto left = model.makeWideImpulse (0.25f, depth);
    const auto right = model.makeWideImpulse (0.75f, depth);
    EXPECT_EQ (left.getSample (0, 10), rowValue (1, 10));
    EXPECT_EQ (right.getSample (1, 10), rowValue (1, 10));
    EXPECT_EQ (left.getSample (1, 10), uncorrected (0.25f, depth).getSample (1, 10));
    EXPECT_EQ (right.getSample (0, 10), uncorrected (0.75f, depth).getSample (0, 10));

    // The centre corrects channel 0 with the last row.
    EXPECT_EQ (model.makeWideImpulse (0.5f, depth).getSample (0, 10), rowValue (2, 10));

    // Between rows the row weight is smoothed: e = 0.15 is halfway between 0.05 and 0.25.
    EXPECT_NEAR (model.makeWideImpulse (0.15f, depth).getSample (0, 10), 0.5f * rowValue (0, 10) + 0.5f * rowValue (1, 10), 1e-4f);

    // Edge distances outside the rows, including a raw pan of -0.1, are left alone.
    for (const float pan : { 0.02f, -0.1f, 1.1f })
    {
        SCOPED_TRACE (pan);
        expectIdentical (model.makeWideImpulse (pan, depth), uncorrected (pan, depth));
    }

    // With a first row at 0 a clamped pan would be corrected; the raw pan of -0.1 is not.
    auto fromZero = model;
    // Only the coordinate of the first row moves; the number of rows and samples still fits, so
    // the model stays consistent.
    fromZero.phaseCoordinates = { 0.0f, 0.25f, 0.5f };
    EXPECT_EQ (fromZero.makeWideImpulse (0.0f, depth).getSample (0, 10), rowValue (0, 10));
    expectIdentical (fromZero.makeWideImpulse (-0.1f, depth), uncorrected (-0.1f, depth));
    expectIdentical (fromZero.makeWideImpulse (1.1f, depth), uncorrected (1.1f, depth));
}

TEST_F (WideImpulse, NotReadyOrInconsistentGivesSilence)
{
    auto broken = model;
    broken.wideImpulses.pop_back();
    expectSilent (broken.makeWideImpulse (0.3f, 0.3f), 1100);

    broken = model;
    // One value too many in the rows. Depth 0.3 is out of the correction's reach, yet silence is
    // expected, so the rows must fit even when they would not be used.
    broken.phaseImpulses.push_back (0.0f);
    expectSilent (broken.makeWideImpulse (0.3f, 0.3f), 1100);

    broken = model;
    broken.wideDepthCoordinates.clear();
    expectSilent (broken.makeWideImpulse (0.3f, 0.3f), 1100);

    model.ready = false;
    // A model that is not ready gives 24000 samples, whatever wideLength says.
    expectSilent (model.makeWideImpulse (0.3f, 0.3f), 24000);
}

//==============================================================================
/** Wide grid as above plus the three families and the two depth-zero families. The
    depth-zero "close" family is shorter than the far "close" family, so both blend
    directions are exercised. */
class FocalImpulse : public WideImpulse
{
protected:
    FocalImpulse()
    {
        model.families[0] = makeFamily ("medium", { 0.0f, 0.125f, 0.25f, 0.5f }, 400, false);
        model.families[1] = makeFamily ("tight", { 0.0f, 0.2f, 0.5f }, 500, true);
        model.families[2] = makeFamily ("close", { 0.0f, 0.1f, 0.5f }, 256, false);
        model.depthZeroFamilies[0] = makeFamily ("tight", { 0.0f, 0.25f }, 1100, false);
        model.depthZeroFamilies[1] = makeFamily ("close", { 0.0f, 0.25f }, 200, false);
        // Tripled so that the depth-zero families differ in value from the far families built by
        // the same formula.
        for (auto& f : model.depthZeroFamilies)
            for (auto& v : f.impulses)
                v *= 3.0f;
    }

    // The source at depth 0: the wide impulse for medium, a family of its own for the other two.
    // The index offsets rest on medium, tight and closeUp having the values 1, 2 and 3; farSource
    // depends on the same numbering.
    Buffer nearSource (VeyraFocalModel::Focal focal, float pan)
    {
        return focal == VeyraFocalModel::medium ? model.makeWideImpulse (pan, 0.0f)
                                                : model.makeMeasuredImpulse (model.depthZeroFamilies[(size_t) focal - 2], pan);
    }

    Buffer farSource (VeyraFocalModel::Focal focal, float pan)
    {
        return model.makeMeasuredImpulse (model.families[(size_t) focal - 1], pan);
    }
};

TEST_F (FocalImpulse, DepthBlendWeightsAndLengths)
{
    using F = VeyraFocalModel::Focal;
    // s is the smoothstep of depth over a reach of 0.25, or 0.75 for closeUp: tight at 0.1 gives x
    // = 0.4 and s = 0.16 * 2.2 = 0.352. The length is that of the near source at s = 0, of the far
    // source at s = 1 and of the longer one in between, so closeUp at 0.5 has 256 samples, not
    // 200.
    const struct
    {
        F focal;
        float depth;
        float s;
        int length;
    } cases[] = {
        { F::medium, 0.0f, 0.0f, 1100 },
        { F::medium, -0.5f, 0.0f, 1100 },
        { F::medium, 0.125f, 0.5f, 1100 },
        { F::medium, 0.25f, 1.0f, 400 },
        { F::medium, 0.9f, 1.0f, 400 },
        { F::tight, 0.0f, 0.0f, 1100 },
        { F::tight, 0.1f, 0.352f, 1100 },
        { F::tight, 0.25f, 1.0f, 500 },
        { F::closeUp, 0.0f, 0.0f, 200 },
        { F::closeUp, 0.5f, 20.0f / 27.0f, 256 },
        { F::closeUp, 0.75f, 1.0f, 256 },
    };

    for (const auto& k : cases)
    {
        for (const float pan : { 0.3f, 0.5f, 0.85f })
        {
            SCOPED_TRACE (testing::Message() << "focal " << (int) k.focal << " depth " << k.depth << " pan " << pan);
            const auto out = model.makeImpulse (k.focal, pan, k.depth);
            ASSERT_EQ (out.getNumChannels(), 2);
            ASSERT_EQ (out.getNumSamples(), k.length);

            const auto Z = nearSource (k.focal, pan);
            const auto F_ = farSource (k.focal, pan);

            // At either end the result is one source alone in its own length, so it must match
            // exactly, without padding from the other.
            if (k.s == 0.0f)
            {
                expectIdentical (out, Z);
                continue;
            }
            if (k.s == 1.0f)
            {
                expectIdentical (out, F_);
                continue;
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < k.length; ++i)
                {
                    // The shorter source counts as zero after its end, while the longer one keeps
                    // its weight and is not brought up to full level.
                    const float z = i < Z.getNumSamples() ? Z.getSample (ch, i) : 0.0f;
                    const float f = i < F_.getNumSamples() ? F_.getSample (ch, i) : 0.0f;
                    ASSERT_NEAR (out.getSample (ch, i), (1.0f - k.s) * z + k.s * f, 1e-5f) << ch << " " << i;
                }
            }
        }
    }
}

TEST_F (FocalImpulse, BlendIsExactInSinglePrecision)
{
    // Medium at depth 0.125: s = 0.5 exactly.
    const auto out = model.makeImpulse (VeyraFocalModel::medium, 0.3f, 0.125f);
    const auto Z = nearSource (VeyraFocalModel::medium, 0.3f);
    const auto F_ = farSource (VeyraFocalModel::medium, 0.3f);

    // The far source ends at 400; from there on only half of the near source remains.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1100; ++i)
            ASSERT_EQ (out.getSample (ch, i), i < 400 ? 0.5f * Z.getSample (ch, i) + 0.5f * F_.getSample (ch, i)
                                                      : 0.5f * Z.getSample (ch, i));

    // Close-Up at depth 0.5: the far source is the longer one here.
    const float x = 0.5f / 0.75f;
    const float s = x * x * (3.0f - 2.0f * x);
    EXPECT_NEAR (s, 0.7407f, 1e-4f);
    const auto close = model.makeImpulse (VeyraFocalModel::closeUp, 0.3f, 0.5f);
    const auto Zc = nearSource (VeyraFocalModel::closeUp, 0.3f);
    const auto Fc = farSource (VeyraFocalModel::closeUp, 0.3f);
    // Sample 250 is past the 200 samples of the near source, so the far source stands alone there,
    // still weighted by s. Sample 20 lies inside both.
    EXPECT_EQ (close.getSample (1, 250), s * Fc.getSample (1, 250));
    EXPECT_EQ (close.getSample (1, 20), (1.0f - s) * Zc.getSample (1, 20) + s * Fc.getSample (1, 20));
}

TEST_F (FocalImpulse, WideModeIsTheWideImpulse)
{
    // Depth 0.45 is within reach of the correction, so this also shows that it survives the call
    // through makeImpulse.
    expectIdentical (model.makeImpulse (VeyraFocalModel::wide, 0.3f, 0.45f), model.makeWideImpulse (0.3f, 0.45f));
}

TEST_F (FocalImpulse, NotReadyGivesSilenceOfTheLoadedLengths)
{
    model.ready = false;
    using F = VeyraFocalModel::Focal;
    // The expected lengths are fixed and do not follow the fixture's 1100, 400 and 500 samples.
    // Depth still decides: tight at 0.3 is past its reach of 0.25 and gets the far length, while
    // closeUp at 0.5 is still blending and gets 24000, the longer of its two.
    const struct
    {
        F focal;
        float depth;
        int length;
    } cases[] = {
        { F::wide, 0.5f, 24000 },
        { F::medium, 1.0f, 2067 },
        { F::medium, 0.1f, 24000 },
        { F::tight, 0.3f, 1197 },
        { F::tight, 0.0f, 24000 },
        { F::closeUp, 0.8f, 256 },
        { F::closeUp, 0.5f, 24000 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "focal " << (int) k.focal << " depth " << k.depth);
        expectSilent (model.makeImpulse (k.focal, 0.3f, k.depth), k.length);
    }
}
} // namespace
