/*
 * Checks the timing of crossfades between four focal modes, numbered 0 to 3. A call to spec fills
 * a model with a duration, a knee and a curve flag, and focalFadeWeight turns these, the sample
 * rate and a sample position into the weight of the new kernels, from 0 to 1. The fields therefore
 * mean something only after spec has run.
 */
#include "processor/VeyraFocalTransitionModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct TransitionCase
{
    int from, to;
    double durationMs, kneeMs;
    int smooth;
};

// Longer moves add up their single steps: 0 to 3 lasts 880 + 506.67 + 48 ms, with a knee of 512 +
// 96 + 48 = 656. Directions differ, so 0 to 1 takes 880 ms but the way back 506.67. The smooth
// curve applies whenever one end is Wide.
const TransitionCase transitionCases[] = {
    { 0, 1, 880.0, 512.0, 1 },
    { 1, 0, 1520.0 / 3.0, 1520.0 / 3.0, 1 },
    { 1, 2, 1520.0 / 3.0, 96.0, 0 },
    { 2, 1, 48.0, 48.0, 0 },
    { 2, 3, 48.0, 48.0, 0 },
    { 3, 2, 48.0, 48.0, 0 },
    { 0, 3, 880.0 + 1520.0 / 3.0 + 48.0, 656.0, 1 },
    { 3, 0, 48.0 + 48.0 + 1520.0 / 3.0, 48.0 + 48.0 + 1520.0 / 3.0, 1 },
    { 2, 2, 0.0, 0.0, 0 },
    { 5, 3, 0.0, 0.0, 0 },     // both clamp to Close-Up
    { -1, 1, 880.0, 512.0, 1 } // timed as Wide to Medium
};
} // namespace

TEST (FocalTransition, StepSumsForEveryPairOfModes)
{
    for (const auto& c : transitionCases)
    {
        VeyraFocalTransitionModel model;
        model.spec (c.from, c.to);
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        EXPECT_NEAR (model.durationMs, c.durationMs, 1e-9);
        EXPECT_NEAR (model.kneeMs, c.kneeMs, 1e-9);
        EXPECT_EQ (model.smoothCurve, c.smooth);
    }
}

TEST (FocalTransition, CrossfadeLengthsInSamples)
{
    struct LengthCase
    {
        int from, to;
        double rate;
        int samples;
    };
    // For example 48000 * 880 * 0.001 = 42240 samples.
    const LengthCase cases[] = { { 0, 1, 48000.0, 42240 }, { 2, 3, 48000.0, 2304 }, { 1, 2, 48000.0, 24320 }, { 0, 1, 44100.0, 38808 }, { 2, 3, 96000.0, 4608 } };
    for (const auto& c : cases)
    {
        VeyraFocalTransitionModel model;
        model.spec (c.from, c.to);
        // The minimum of 1 keeps a zero duration from giving an empty fade.
        EXPECT_EQ (std::max (1, (int) std::round (c.rate * model.durationMs * 0.001)), c.samples);
    }
}

TEST (FocalTransition, FadeWeightCurves)
{
    const double rate = 48000.0;
    const auto samplesAt = [rate] (double ms) { return (int) std::round (ms * rate / 1000.0); };

    VeyraFocalTransitionModel mediumToTight;
    mediumToTight.spec (1, 2);
    const auto kneeWeight = [&] (double ms) { return focalFadeWeight (mediumToTight.durationMs, mediumToTight.kneeMs, mediumToTight.smoothCurve != 0, rate, samplesAt (ms)); };

    EXPECT_FLOAT_EQ (kneeWeight (0.0), 0.0f);
    EXPECT_NEAR (kneeWeight (48.0), 0.475f, 1e-6f); // straight rise to 0.95 at 96 ms
    EXPECT_NEAR (kneeWeight (96.0), 0.95f, 1e-6f);
    // Past the knee the weight creeps from 0.95 towards 1, which it reaches at 506.67 ms.
    EXPECT_GT (kneeWeight (300.0), 0.95f);
    EXPECT_LT (kneeWeight (300.0), 1.0f);
    EXPECT_FLOAT_EQ (kneeWeight (1520.0 / 3.0), 1.0f);
    EXPECT_FLOAT_EQ (kneeWeight (2000.0), 1.0f);

    VeyraFocalTransitionModel wideToMedium;
    wideToMedium.spec (0, 1);
    const auto smoothWeight = [&] (double ms) { return focalFadeWeight (wideToMedium.durationMs, wideToMedium.kneeMs, wideToMedium.smoothCurve != 0, rate, samplesAt (ms)); };
    EXPECT_FLOAT_EQ (smoothWeight (0.0), 0.0f);
    // The smooth curve runs over the whole 880 ms and ignores the knee: 440 is the midpoint.
    EXPECT_NEAR (smoothWeight (440.0), 0.5f, 1e-6f);
    EXPECT_NEAR (smoothWeight (220.0), 0.15625f, 1e-6f); // smoothstep(0.25)

    VeyraFocalTransitionModel tightToClose;
    tightToClose.spec (2, 3);
    // Knee and duration are both 48 ms, so the rise is straight: 12 / 48 = 0.25.
    EXPECT_NEAR (focalFadeWeight (tightToClose.durationMs, tightToClose.kneeMs, false, rate, samplesAt (12.0)), 0.25f, 1e-6f);

    // Degenerate timing jumps straight to the new kernels; negative positions count as 0.
    EXPECT_FLOAT_EQ (focalFadeWeight (0.0, 0.0, false, rate, 10), 1.0f);
    EXPECT_FLOAT_EQ (focalFadeWeight (100.0, 50.0, false, 0.0, 10), 1.0f);
    EXPECT_FLOAT_EQ (focalFadeWeight (100.0, 50.0, false, rate, -20), 0.0f);
}
