/*
 * Checks the echo impulse that VeyraDelayModel::makeImpulse builds for a delay time, first against
 * a plain reference and then property by property. The reference picks a branch from the time in
 * milliseconds, blends two anchors of that branch, places kernel taps, sums them up, normalises
 * the energy and filters. The property tests undo the last steps: unfiltered removes the filter
 * and placedTaps the running sum, so single taps can be read from finished output. The fixture
 * builds a small model by hand, and tests may alter it because GoogleTest constructs the fixture
 * anew for each test.
 */
#include "models/VeyraDelayModel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
using Buffer = juce::AudioBuffer<float>;
using Anchor = VeyraDelayModel::Anchor;

constexpr int impulseLength = 17800;
// With u = x / gain the filter is y[i] = u[i] - previous * u[i - 1] + echo * y[i - 16].
// referenceImpulse applies it and unfiltered inverts it, so both must keep this form.
constexpr float filterGain = 0.25118864f;
constexpr float filterPrevious = 0.63762814f;
constexpr float filterEcho = 0.00074658584f;

// Rises from -0.33 to 0.33 over the 67 kernel samples, no two alike, so a tap shifted by one
// position is noticed. The samples cancel in sum, so after a complete tap the running sum in
// referenceImpulse is back near 0.
float kernelSample (int j) { return (float) (j - 33) * 0.01f; }

//==============================================================================
// A plain reference of the echo synthesis, sample by sample.

Buffer referenceImpulse (const VeyraDelayModel& m, float delayTime)
{
    Buffer out (2, m.impulseLength);
    out.clear();
    // The negated comparison also catches NaN, which compares false, and gives silence of full
    // length.
    if (! (delayTime > 0.0f) || ! m.ready)
        return out;

    const float d = std::min (delayTime, 1.0f);
    // Milliseconds grow with the square: 0.7 gives 245, and 1 or more gives 500. Results are
    // compared without tolerance, so the grouping of the products matters; another one may round
    // differently.
    const float t = d * (d * 500.0f);
    int branch = 0;
    // The branch is the number of thresholds at or below t. In the fixture 245 ms passes 50, 125
    // and 200 and lands in branch 3.
    for (float threshold : m.branchThresholds)
        if (threshold <= t)
            ++branch;

    std::vector<const Anchor*> matching;
    for (const auto& a : m.anchors)
        if (a.branch == branch)
            matching.push_back (&a);
    if (matching.empty())
        return out;

    // Anchors are compared with the raw delayTime, not with d, so 1.5 can find its own anchor
    // although its time is the same 500 ms as that of 1.0. A hit leaves w at 0 and both pointers
    // on one anchor.
    const Anchor* lower = nullptr;
    const Anchor* upper = nullptr;
    float w = 0.0f;
    for (const auto* a : matching)
        if (std::abs (a->coordinate - delayTime) <= 5e-8f && lower == nullptr)
            lower = upper = a;

    if (lower == nullptr)
    {
        if (delayTime <= matching.front()->coordinate)
            lower = upper = matching.front();
        else if (delayTime >= matching.back()->coordinate)
            lower = upper = matching.back();
        else
        {
            size_t li = 0;
            for (size_t i = 0; i < matching.size(); ++i)
                if (matching[i]->coordinate < delayTime)
                    li = i;
            lower = matching[li];
            for (size_t i = li + 1; i < matching.size() && upper == nullptr; ++i)
                if (matching[i]->coordinate > delayTime)
                    upper = matching[i];
            // The weight runs over the stored times, not the coordinates. At 1.2 the neighbours
            // 1.0 and 1.5 both store 500 ms; the floor under the divisor turns 0 / 0 into 0, so
            // the lower anchor is used. At 0.875, t is 382.8 against an upper time of 380, and the
            // clamp holds w at 1.
            w = (t - lower->timeMs) / std::max (upper->timeMs - lower->timeMs, 1.17549435e-38f);
            w = std::min (std::max (w, 0.0f), 1.0f);
        }
    }

    // Fades towards time zero: 0.1 with a first anchor at 0.2 gives 0.5. This is the first anchor
    // of the whole model, not of the branch, and it exists because matching is not empty.
    const double level = delayTime < m.anchors[0].coordinate ? (double) (delayTime / m.anchors[0].coordinate) : 1.0;

    // Gains of one sign blend in the log domain. A logarithm needs a nonzero magnitude and cannot
    // cross zero, hence the straight line when a gain is 0 or the signs differ.
    const auto gainOf = [w] (float a, float b) {
        if (a == 0.0f || b == 0.0f || (a < 0.0f) != (b < 0.0f))
            return (1.0f - w) * a + w * b;
        const float g = expf ((1.0f - w) * logf (std::abs (a)) + w * logf (std::abs (b)));
        return a < 0.0f ? -g : g;
    };

    for (int c = 0; c < 2; ++c)
    {
        const auto& L = lower->channels[c];
        const auto& U = upper->channels[c];
        // Blends only the events both anchors have. The count must not exceed 3, the size of ev.
        int n = std::min (lower->eventCount, upper->eventCount);
        Anchor::Event ev[3];
        for (int k = 0; k < n; ++k)
        {
            ev[k].firstTime = (1.0f - w) * L.events[k].firstTime + w * U.events[k].firstTime;
            ev[k].secondTime = (1.0f - w) * L.events[k].secondTime + w * U.events[k].secondTime;
            ev[k].firstGain = gainOf (L.events[k].firstGain, U.events[k].firstGain);
            ev[k].secondGain = gainOf (L.events[k].secondGain, U.events[k].secondGain);
        }
        if (lower->eventCount == 2 && upper->eventCount == 3)
        {
            // An event that only the upper anchor has is faded in by a smoothstep. With a start of
            // 0.5, w = 0.75 gives s = 0.5 and fade = 0.5, while w up to 0.5 leaves the event out.
            float s = (w - m.thirdEventFadeStart) / (1.0f - m.thirdEventFadeStart);
            s = std::min (std::max (s, 0.0f), 1.0f);
            const float fade = s * s * (3.0f - 2.0f * s);
            if (fade > 0.0f)
            {
                // The lower anchor has no third event, so one is assumed behind its second: 4000 +
                // (9000 - 5000) = 8000 in the fixture. The gap between the first taps is used for
                // the second taps too.
                const float gap = U.events[2].firstTime - U.events[1].firstTime;
                ev[2].firstTime = w * U.events[2].firstTime + (1.0f - w) * (L.events[1].firstTime + gap);
                ev[2].firstGain = fade * U.events[2].firstGain;
                ev[2].secondTime = w * U.events[2].secondTime + (1.0f - w) * (L.events[1].secondTime + gap);
                ev[2].secondGain = fade * U.events[2].secondGain;
                n = 3;
            }
        }

        std::vector<float> scratch ((size_t) m.impulseLength, 0.0f);
        const auto place = [&] (float time, float gain) {
            // rint rounds halves to even in the default rounding mode. Kernel sample kernelCentre
            // lands on the rounded position, and samples outside the impulse are dropped.
            const int p = (int) std::rint ((double) time + (double) m.tapOffset);
            const int start = p - m.kernelCentre;
            for (int j = 0; j < (int) m.tapKernel.size(); ++j)
                if (start + j >= 0 && start + j < m.impulseLength)
                    scratch[(size_t) (start + j)] += gain * m.tapKernel[(size_t) j];
        };
        for (int k = 0; k < n; ++k)
        {
            place (ev[k].firstTime, ev[k].firstGain);
            place (ev[k].secondTime, ev[k].secondGain);
        }

        float* o = out.getWritePointer (c);
        float sum = 0.0f;
        double energy = 0.0;
        for (int i = 0; i < m.impulseLength; ++i)
        {
            sum += scratch[(size_t) i];
            o[i] = sum;
            energy += (double) o[i] * (double) o[i];
        }
        // With no energy the factor below would exceed the float range and spoil the zeros, so the
        // channel is left silent.
        if (energy == 0.0)
            continue;

        // Energies blend geometrically, 1 and 4 at w = 0.5 giving 2, and must be positive for the
        // logarithm. The square root turns an energy ratio into an amplitude factor; level is
        // already an amplitude, so it stays outside the root.
        const float target = expf ((1.0f - w) * logf (L.energy) + w * logf (U.energy));
        const auto scale = (float) (level * std::sqrt ((double) target / std::max (energy, 2.2250738585072014e-308)));
        for (int i = 0; i < m.impulseLength; ++i)
            o[i] *= scale;

        float previousU = 0.0f;
        // Filters in place, so previousU has to keep the value that o[i] loses. Sixteen samples
        // back o already holds output, which makes the echo term a feedback.
        for (int i = 0; i < m.impulseLength; ++i)
        {
            const float u = o[i] / filterGain;
            float y = u - filterPrevious * previousU;
            if (i >= 16)
                y = y + filterEcho * o[i - 16];
            previousU = u;
            o[i] = y;
        }
    }
    return out;
}

/** Undoes the correction filter: the channel as it was after normalisation. */
std::vector<double> unfiltered (const Buffer& b, int ch)
{
    const int n = b.getNumSamples();
    std::vector<double> x ((size_t) n);
    double previousU = 0.0;
    // Solves the filter equation for u, from the first sample onwards. An error in u is passed on
    // with a factor of about 0.64, so it dies away instead of building up.
    for (int i = 0; i < n; ++i)
    {
        const double y = b.getSample (ch, i);
        const double u = y + (double) filterPrevious * previousU - (i >= 16 ? (double) filterEcho * b.getSample (ch, i - 16) : 0.0);
        x[(size_t) i] = u * (double) filterGain;
        previousU = u;
    }
    return x;
}

double energyOf (const std::vector<double>& x)
{
    double e = 0.0;
    for (double v : x)
        e += v * v;
    return e;
}

/** The taps as placed, up to the normalisation factor: the derivative of the unfiltered channel. */
std::vector<double> placedTaps (const Buffer& b, int ch)
{
    auto x = unfiltered (b, ch);
    // Runs from the end so that x[i - 1] is still undifferenced when it is subtracted. Position 0
    // stays as it is because the sum starts from 0.
    for (size_t i = x.size() - 1; i > 0; --i)
        x[i] -= x[i - 1];
    return x;
}

/** Amplitude of a tap at a position, from the kernel sample that lands on it. */
double tapAt (const std::vector<double>& taps, int position)
{
    // Kernel sample 3 lands on the rounded position because the fixture sets kernelCentre to 3.
    // The result still contains the normalisation factor, so tests divide two taps of one channel,
    // and it holds only where no other tap overlaps.
    return taps[(size_t) position] / (double) kernelSample (3);
}

bool isSilent (const Buffer& b, int ch)
{
    return b.findMinMax (ch, 0, b.getNumSamples()) == juce::Range<float>();
}

void expectIdentical (const Buffer& actual, const Buffer& expected)
{
    // A failing ASSERT or FAIL returns from this helper only; the calling test goes on.
    ASSERT_EQ (actual.getNumChannels(), 2);
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
                FAIL() << "channel " << ch << " sample " << i << ": " << actual.getSample (ch, i)
                       << " != " << expected.getSample (ch, i);
}

Anchor::Event event (float t1, float g1, float t2, float g2) { return { t1, g1, t2, g2 }; }

Anchor anchor (float coordinate, float timeMs, int branch, int eventCount,
               Anchor::Channel left, Anchor::Channel right)
{
    Anchor a;
    a.coordinate = coordinate;
    a.timeMs = timeMs;
    a.branch = branch;
    a.eventCount = eventCount;
    a.channels[0] = left;
    a.channels[1] = right;
    return a;
}

Anchor::Channel channel (float energy, Anchor::Event e0, Anchor::Event e1, Anchor::Event e2 = {})
{
    Anchor::Channel c;
    c.energy = energy;
    c.events[0] = e0;
    c.events[1] = e1;
    c.events[2] = e2;
    return c;
}

//==============================================================================
/** Branches: 0 below 50 ms, 1 to 125, 2 to 200, 3 to 300, 4 to 400, 5 to 450, 6 to 480
    (no anchors), 7 above. */
class DelayImpulse : public ::testing::Test
{
protected:
    DelayImpulse()
    {
        model.branchThresholds = { 50.0f, 125.0f, 200.0f, 300.0f, 400.0f, 450.0f, 480.0f };
        model.tapKernel.resize (67);
        for (int j = 0; j < 67; ++j)
            model.tapKernel[(size_t) j] = kernelSample (j);
        model.impulseLength = impulseLength;
        model.tapOffset = 0;
        model.kernelCentre = 3;
        model.thirdEventFadeStart = 0.5f;

        const auto plain = [] (float energy, float base) { return channel (energy, event (base, 1.0f, base + 700.0f, -0.5f), event (base + 3000.0f, 0.25f, base + 3500.0f, 0.125f)); };

        // Listed by ascending coordinate, which the front, back and bracket choices in
        // referenceImpulse rely on. A stored time may differ from 500 * coordinate * coordinate:
        // 0.66 stores 205 ms where that gives 217.8, so w need not start at 0 next to an anchor.
        model.anchors = {
            anchor (0.2f, 20.0f, 0, 2, plain (0.5f, 960.0f), plain (0.25f, 1000.0f)),
            anchor (0.3f, 45.0f, 0, 2, plain (0.8f, 1440.0f), plain (0.4f, 1500.0f)),
            anchor (0.4f, 80.0f, 1, 2, plain (1.0f, 1920.0f), plain (1.5f, 2000.0f)),
            anchor (0.6f, 180.0f, 2, 2, plain (2.0f, 2880.0f), plain (3.0f, 3000.0f)),
            // Equal-sign second taps on channel 0, opposite signs on channel 1; w = 0.5 at 0.7.
            anchor (0.66f, 205.0f, 3, 2,
                    channel (1.0f, event (1000.0f, 1.0f, 3000.0f, 0.5f), event (6000.0f, 0.25f, 8000.0f, 0.25f)),
                    channel (1.0f, event (1000.0f, 1.0f, 3000.0f, 0.5f), event (6000.0f, 0.25f, 8000.0f, 0.25f))),
            anchor (0.74f, 285.0f, 3, 2,
                    channel (4.0f, event (1200.0f, 1.0f, 3400.0f, 2.0f), event (6000.0f, 0.25f, 8000.0f, 0.25f)),
                    channel (4.0f, event (1200.0f, 1.0f, 3400.0f, -2.0f), event (6000.0f, 0.25f, 8000.0f, 0.25f))),
            // Two events below, three above.
            anchor (0.8f, 320.0f, 4, 2,
                    channel (1.0f, event (1000.0f, 1.0f, 2000.0f, 0.5f), event (4000.0f, 1.0f, 5000.0f, 0.5f)),
                    channel (1.0f, event (1000.0f, 1.0f, 2000.0f, 0.5f), event (4000.0f, 1.0f, 5000.0f, 0.5f))),
            anchor (0.88f, 380.0f, 4, 3,
                    channel (1.0f, event (1000.0f, 1.0f, 2000.0f, 0.5f), event (5000.0f, 1.0f, 6000.0f, 0.5f), event (9000.0f, 0.8f, 10500.0f, 0.4f)),
                    channel (1.0f, event (1000.0f, 1.0f, 2000.0f, 0.5f), event (5000.0f, 1.0f, 6000.0f, 0.5f), event (9000.0f, 0.8f, 10500.0f, 0.4f))),
            // Rounding ties on channel 0; taps at both ends of the impulse on channel 1.
            anchor (0.92f, 423.2f, 5, 2,
                    channel (1.0f, event (1000.5f, 1.0f, 3001.5f, 1.0f), event (5002.5f, 1.0f, 7000.0f, 1.0f)),
                    channel (1.0f, event (0.0f, 1.0f, 17803.0f, 5.0f), event (17798.0f, 2.0f, 30000.0f, 1.0f))),
            // No tap gain on channel 0.
            anchor (0.99f, 490.0f, 7, 2,
                    channel (1.0f, event (1000.0f, 0.0f, 2000.0f, 0.0f), event (3000.0f, 0.0f, 4000.0f, 0.0f)),
                    plain (1.0f, 1000.0f)),
            anchor (1.0f, 500.0f, 7, 2, plain (1.0f, 1000.0f), plain (1.0f, 1100.0f)),
            anchor (1.5f, 500.0f, 7, 2, plain (2.0f, 1200.0f), plain (2.0f, 1300.0f)),
        };
        model.ready = true;
    }

    VeyraDelayModel model;
};

TEST_F (DelayImpulse, MatchesReferenceAcrossDelayTimes)
{
    const float times[] = { 0.05f, 0.1f, 0.2f, 0.25f, 0.3f, 0.35f, 0.45f, 0.5f, 0.68f, 0.7f, 0.72f,
                            0.81f, 0.84f, 0.86f, 0.875f, 0.92f, 0.99f, 1.0f, 1.2f, 1.5f, 3.0f };

    for (const float d : times)
    {
        SCOPED_TRACE (d);
        expectIdentical (model.makeImpulse (d), referenceImpulse (model, d));
    }
}

TEST_F (DelayImpulse, SilentWhenNoEchoCanBeMade)
{
    const float times[] = { 0.0f, -0.5f, std::nanf (""), 0.96f /* 460.8 ms: a branch without anchors */ };

    for (const float d : times)
    {
        SCOPED_TRACE (d);
        const auto out = model.makeImpulse (d);
        ASSERT_EQ (out.getNumSamples(), impulseLength);
        EXPECT_TRUE (isSilent (out, 0) && isSilent (out, 1));
    }

    model.ready = false;
    const auto out = model.makeImpulse (0.3f);
    ASSERT_EQ (out.getNumSamples(), impulseLength);
    EXPECT_TRUE (isSilent (out, 0) && isSilent (out, 1));
}

TEST_F (DelayImpulse, TimeOnAThresholdBelongsToTheUpperBranch)
{
    // 0.5 gives exactly 125 ms: the 0.6 anchor of the branch above, not the 0.4 one below.
    expectIdentical (model.makeImpulse (0.5f), model.makeImpulse (0.6f));
    // 0.49 gives 120.05 ms, still branch 1. Each of the two branches has a single anchor, so any
    // time in it yields that anchor unblended.
    expectIdentical (model.makeImpulse (0.49f), model.makeImpulse (0.4f));
}

TEST_F (DelayImpulse, AnchorHitReproducesItsEnergy)
{
    const struct
    {
        float delayTime;
        int anchor;
        double levelScale;
    } cases[] = {
        { 0.3f, 1, 1.0 },
        { std::nextafter (0.3f, 1.0f), 1, 1.0 }, // within 5e-8 still hits the anchor
        { 0.6f, 3, 1.0 },
        { 0.74f, 5, 1.0 },
        { 0.2f, 0, 1.0 },
        { 0.1f, 0, 0.5 }, // below the first anchor the level fades
        { 0.05f, 0, 0.25 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.delayTime);
        const auto out = model.makeImpulse (k.delayTime);

        for (int ch = 0; ch < 2; ++ch)
        {
            // levelScale acts on amplitude and so enters twice: at 0.1 channel 0 keeps 0.5 * 0.25
            // = 0.125.
            const double expected = model.anchors[(size_t) k.anchor].channels[ch].energy * k.levelScale * k.levelScale;
            EXPECT_NEAR (energyOf (unfiltered (out, ch)), expected, expected * 1e-5) << "channel " << ch;
        }
    }

    // The floats next to 0.3 are about 3e-8 away, inside the 5e-8 reach, so nothing of a
    // neighbouring anchor may be mixed in.
    expectIdentical (model.makeImpulse (std::nextafter (0.3f, 1.0f)), model.makeImpulse (0.3f));
    expectIdentical (model.makeImpulse (std::nextafter (0.3f, 0.0f)), model.makeImpulse (0.3f));
}

TEST_F (DelayImpulse, UnclampedDelayTimeChoosesTheAnchor)
{
    // Both give 500 ms, but 1.5 is the coordinate of another anchor than 1.0.
    const auto atOne = model.makeImpulse (1.0f);
    const auto atOneAndHalf = model.makeImpulse (1.5f);
    // Sample 1210 lies inside the tap that the 1.5 anchor places at 1200, but well behind the one
    // that the 1.0 anchor places at 1000, so it tells the two apart.
    EXPECT_NE (atOne.getSample (0, 1210), atOneAndHalf.getSample (0, 1210));
    expectIdentical (model.makeImpulse (3.0f), atOneAndHalf);
}

TEST_F (DelayImpulse, GainsMoveGeometricallyWithOneSignAndLinearlyAcrossZero)
{
    // 0.7 gives 245 ms, halfway between 205 and 285 ms.
    const auto out = model.makeImpulse (0.7f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto taps = placedTaps (out, ch);
        const double first = tapAt (taps, 1100); // halfway between 1000 and 1200
        const double second = tapAt (taps, 3200);
        // 0.5 -> 2: geometric mean 1 (linear would be 1.25); 0.5 -> -2: linear, -0.75.
        EXPECT_NEAR (second / first, ch == 0 ? 1.0 : -0.75, 1e-5) << "channel " << ch;
    }
}

TEST_F (DelayImpulse, ThirdEventFadesIn)
{
    const struct
    {
        float delayTime;
    } cases[] = { { 0.81f }, { 0.83f }, { 0.84f }, { 0.86f }, { 0.875f } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.delayTime);
        // Computed in float like the reference; the steps after it use double, hence the
        // tolerances. At 0.84 w is about 0.547 and the fade only about 0.025, while 0.875 clamps w
        // to 1 and gives the full gain.
        const float t = k.delayTime * (k.delayTime * 500.0f);
        const double w = std::min (1.0, std::max (0.0, ((double) t - 320.0) / 60.0));
        const double s = std::min (1.0, std::max (0.0, (w - 0.5) / 0.5));
        const double fade = s * s * (3.0 - 2.0 * s);

        const auto out = model.makeImpulse (k.delayTime);
        const auto taps = placedTaps (out, 0);
        const double reference = tapAt (taps, 1000);

        // The third event follows the second at the upper anchor's spacing of their first taps.
        const auto firstTap = (int) std::lrint (8000.0 + 1000.0 * w);
        const auto secondTap = (int) std::lrint (9000.0 + 1500.0 * w);
        EXPECT_NEAR (tapAt (taps, firstTap) / reference, 0.8 * fade, 1e-4);
        EXPECT_NEAR (tapAt (taps, secondTap) / reference, 0.4 * fade, 1e-4);

        if (fade == 0.0)
        {
            // The second event's last tap lies at 5000 + 1000 * w, so its kernel ends long before
            // 7000 and anything found from there on would belong to a third event.
            for (int i = 7000; i < impulseLength; ++i)
                ASSERT_NEAR (taps[(size_t) i] / reference, 0.0, 1e-5) << i;
        }
    }
}

TEST_F (DelayImpulse, TapPositionsRoundHalfToEven)
{
    const auto taps = placedTaps (model.makeImpulse (0.92f), 0);
    const double reference = tapAt (taps, 1000); // 1000.5 -> 1000

    EXPECT_NEAR (tapAt (taps, 3002) / reference, 1.0, 1e-5); // 3001.5 -> 3002
    EXPECT_NEAR (tapAt (taps, 5002) / reference, 1.0, 1e-5); // 5002.5 -> 5002
    // Had 1000.5 been rounded up, this position would hold kernel sample 3 instead of 4.
    EXPECT_NEAR (taps[1001] / reference, (double) kernelSample (4), 1e-5);
}

TEST_F (DelayImpulse, TapsAreClippedAtBothEnds)
{
    const auto taps = placedTaps (model.makeImpulse (0.92f), 1);
    // The tap at 0 has gain 1, so a is the channel's normalisation factor. The tap at 17803 has
    // gain 5 and its kernel would start at 17800, one past the end, so a limit wrong by one would
    // show clearly.
    const double a = taps[0] / (double) kernelSample (3);

    // A tap at 0 keeps kernel samples 3..66 on positions 0..63.
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (taps[(size_t) i] / a, (double) kernelSample (i + 3), 1e-5) << i;

    // Nothing between; the tap at 17798 keeps kernel samples 0..4 on 17795..17799; 17803 and later add nothing.
    for (int i = 64; i < 17795; ++i)
        ASSERT_NEAR (taps[(size_t) i] / a, 0.0, 1e-5) << i;
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR (taps[(size_t) (17795 + j)] / a, 2.0 * kernelSample (j), 1e-4) << j;
}

TEST_F (DelayImpulse, ChannelWithoutTapEnergyStaysSilent)
{
    // 0.99 hits an anchor with energy 1 but four zero gains on channel 0, so there is nothing to
    // scale up to that energy.
    const auto out = model.makeImpulse (0.99f);
    EXPECT_TRUE (isSilent (out, 0));
    EXPECT_FALSE (isSilent (out, 1));
}

TEST_F (DelayImpulse, InconsistentModelsGiveSilenceWithoutReadingOutOfBounds)
{
    auto noKernel = model;
    noKernel.tapKernel.clear();
    EXPECT_TRUE (isSilent (noKernel.makeImpulse (0.3f), 0));

    auto noAnchors = model;
    noAnchors.anchors.clear();
    EXPECT_TRUE (isSilent (noAnchors.makeImpulse (0.3f), 0));

    // Event counts outside 2..3 and a huge tap time are tolerated.
    auto odd = model;
    odd.anchors[1].eventCount = 9;
    // 3.0e9 is beyond the range of int, and a count of 9 exceeds the three events stored. 0.3 is
    // this anchor's coordinate, which brings both values into play; only the length of the result
    // is pinned down.
    odd.anchors[1].channels[0].events[0].firstTime = 3.0e9f;
    EXPECT_EQ (odd.makeImpulse (0.3f).getNumSamples(), impulseLength);
}
} // namespace
