/*
 * Checks that VeyraEnvironmentModel::makeImpulse picks a bank by output, a stored state by the
 * slot's label in that bank, and then blends the two depth anchors around the requested depth. The
 * fixture fills three small banks from the function stored, so an expected sample can be computed
 * directly from its bank, state, anchor, channel and position. The remaining tests break the model
 * or the arguments one at a time and expect silence of the usual length.
 */
#include "models/VeyraEnvironmentModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Buffer = juce::AudioBuffer<float>;
using Output = VeyraEnvironmentModel::Output;

constexpr int length = 64;

/** Stored sample: bank b, state s, depth anchor d, channel c, sample n. */
float stored (int b, int s, int d, int c, int n)
{
    // The offsets differ by 1000 per bank, 100 per state, 10 per depth and 5 per channel, so
    // reading the wrong place changes the value. The sine makes neighbouring samples differ too.
    return (float) (b * 1000 + s * 100 + d * 10 + c * 5) + 7.0f * std::sin ((float) (n * 7 + d * 3 + c * 11));
}

bool isSilent (const Buffer& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        if (b.findMinMax (ch, 0, b.getNumSamples()) != juce::Range<float>())
            return false;
    return true;
}

/** Bank 0 stores two states (slots alternate), bank 1 three, bank 2 one. */
class EnvironmentImpulse : public ::testing::Test
{
protected:
    EnvironmentImpulse()
    {
        model.depthAnchors = { 0.25f, 0.5f, 0.75f };
        model.impulseLength = length;
        const int uniqueCounts[] = { 2, 3, 1 };

        for (int b = 0; b < 3; ++b)
        {
            auto& bank = model.banks[(size_t) b];
            bank.uniqueCount = uniqueCounts[b];
            // Labels repeat with the number of states: in bank 1 slot 4 gives 4 % 3 = 1 and slot 5
            // gives 2.
            for (int slot = 0; slot < 16; ++slot)
                bank.labels[(size_t) slot] = slot % bank.uniqueCount;
            // Each state takes 6 * length values, for three depth anchors of two channels. The
            // index below nests state, depth, channel and sample in that order.
            bank.payload.resize ((size_t) (bank.uniqueCount * 6 * length));
            for (int s = 0; s < bank.uniqueCount; ++s)
                for (int d = 0; d < 3; ++d)
                    for (int c = 0; c < 2; ++c)
                        for (int n = 0; n < length; ++n)
                            bank.payload[(size_t) (((s * 3 + d) * 2 + c) * length + n)] = stored (b, s, d, c, n);
        }
        model.ready = true;
    }

    VeyraEnvironmentModel model;
};

TEST_F (EnvironmentImpulse, DepthInterpolatesBetweenTheBracketingAnchors)
{
    const struct
    {
        float depth;
        int lower, upper;
    } cases[] = {
        { -3.0f, 0, 0 },
        { 0.0f, 0, 0 },
        { 0.25f, 0, 0 },
        { 0.3f, 0, 1 },
        { 0.375f, 0, 1 },
        { 0.5f, 1, 1 },
        { 0.6f, 1, 2 },
        { 0.75f, 2, 2 },
        { 1.0f, 2, 2 },
        { 7.0f, 2, 2 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.depth);
        const auto out = model.makeImpulse (Output::auxWetOn, 4, k.depth);
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_EQ (out.getNumSamples(), length);

        const auto& a = model.depthAnchors;
        const float x = std::min (std::max (k.depth, a[0]), a[2]);
        // Depth 0.3 between anchors 0.25 and 0.5 gives w = 0.2. A hit or a clamped depth has equal
        // indices and must skip the division, whose divisor would be 0.
        const float w = k.lower == k.upper ? 0.0f : (x - a[(size_t) k.lower]) / (a[(size_t) k.upper] - a[(size_t) k.lower]);

        // The upper product is rounded first and fma then adds the lower one with a single
        // rounding. Two separately rounded products could differ in the last bit, and the
        // comparison allows no tolerance.
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < length; ++n)
                ASSERT_EQ (out.getSample (c, n), std::fma (1.0f - w, stored (1, 1, k.lower, c, n), w * stored (1, 1, k.upper, c, n)))
                    << c << " " << n;
    }
}

TEST_F (EnvironmentImpulse, AnchorsAndTheirMidpoint)
{
    const auto nearest = model.makeImpulse (Output::wideMain, 3, 0.0f);
    const auto farthest = model.makeImpulse (Output::wideMain, 3, 1.0f);
    const auto between = model.makeImpulse (Output::wideMain, 3, 0.375f);

    for (int c = 0; c < 2; ++c)
    {
        for (int n = 0; n < length; ++n)
        {
            ASSERT_EQ (nearest.getSample (c, n), stored (0, 1, 0, c, n));
            ASSERT_EQ (farthest.getSample (c, n), stored (0, 1, 2, c, n));
            // At w = 0.5 both products are exact, so this simpler form rounds just once, like the
            // fma.
            ASSERT_EQ (between.getSample (c, n), (stored (0, 1, 0, c, n) + stored (0, 1, 1, c, n)) * 0.5f);
        }
    }
}

TEST_F (EnvironmentImpulse, SlotsMapThroughTheBankLabels)
{
    // Slots 2 and 4 share state 0 of bank 0; slot 3 is state 1.
    const auto two = model.makeImpulse (Output::wideMain, 2, 0.6f);
    const auto four = model.makeImpulse (Output::wideMain, 4, 0.6f);
    const auto three = model.makeImpulse (Output::wideMain, 3, 0.6f);

    for (int n = 0; n < length; ++n)
        ASSERT_EQ (two.getSample (1, n), four.getSample (1, n));
    EXPECT_NE (two.getSample (1, 0), three.getSample (1, 0));

    // Each output reads its own bank.
    EXPECT_EQ (model.makeImpulse (Output::auxWetOff, 5, 0.5f).getSample (0, 0), stored (2, 0, 1, 0, 0));
    EXPECT_EQ (model.makeImpulse (Output::auxWetOn, 5, 0.5f).getSample (0, 0), stored (1, 2, 1, 0, 0));
}

TEST_F (EnvironmentImpulse, SilentOutsideTheSlotsOrWithoutAModel)
{
    for (const int slot : { -1, 16, 1000 })
    {
        SCOPED_TRACE (slot);
        const auto out = model.makeImpulse (Output::auxWetOn, slot, 0.5f);
        EXPECT_EQ (out.getNumSamples(), length);
        EXPECT_TRUE (isSilent (out));
    }

    // The reserved slot and "Off" are still addressable.
    EXPECT_FALSE (isSilent (model.makeImpulse (Output::auxWetOn, 15, 0.5f)));
    EXPECT_FALSE (isSilent (model.makeImpulse (Output::auxWetOn, 0, 0.5f)));

    auto badLabel = model;
    // Bank 1 has states 0 to 2, so label 3 points one state past the end of its payload.
    badLabel.banks[1].labels[4] = 3;
    EXPECT_TRUE (isSilent (badLabel.makeImpulse (Output::auxWetOn, 4, 0.5f)));

    auto shortPayload = model;
    // The lost value belongs to depth anchor 2, which depth 0.5 does not use. Silence is still
    // expected, so the payload has to be complete as a whole.
    shortPayload.banks[0].payload.pop_back();
    EXPECT_TRUE (isSilent (shortPayload.makeImpulse (Output::wideMain, 1, 0.5f)));

    EXPECT_TRUE (isSilent (model.makeImpulse ((Output) 3, 1, 0.5f)));

    model.ready = false;
    const auto out = model.makeImpulse (Output::auxWetOn, 4, 0.5f);
    EXPECT_EQ (out.getNumSamples(), length);
    EXPECT_TRUE (isSilent (out));
}
} // namespace
