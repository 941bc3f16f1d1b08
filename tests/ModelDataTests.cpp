// Sound properties of the generated model files, measured on the impulses the plug-in
// synthesises from them. Every test prints its figures, so the log shows how close to the
// limits the data sits.

#include "ModelDataMeasures.h"
#include "models/SpatialKernelBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <tuple>

using namespace modeldata;
using Focal = VeyraFocalModel::Focal;

namespace
{
// Indexed by the integer that the tests cast to Focal, so the order has to follow that
// enumeration.
const char* const focalNames[4] { "Wide", "Medium", "Tight", "Close-Up" };
// Indexed by environment slot. Slots 6 to 14 hold three materials in three sizes each, and the
// place test computes its indices from that order: material 1, size 2 is 6 + 3 + 2 = 11.
const char* const environmentNames[15] { "Off", "Alleyway", "Forest", "Courtyard", "Corridor", "Snowy Field",
                                         "Small Wood Room", "Medium Wood Room", "Large Wood Room",
                                         "Small Concrete Room", "Medium Concrete Room", "Large Concrete Room",
                                         "Small Glass Room", "Medium Glass Room", "Large Glass Room" };
constexpr float testDepths[5] { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

std::vector<float> panSteps (int count)
{
    // An even grid from 0 to 1 with both ends. The count must be at least 2, and an odd one puts a
    // step exactly on the centre: with 21 steps, step 10 is 0.5.
    std::vector<float> pans;
    for (int i = 0; i < count; ++i)
        pans.push_back ((float) i / (float) (count - 1));
    return pans;
}

juce::File modelFile (const char* name)
{
    // The directory comes from a macro that the build has to define.
    return juce::File (LUMIVOX_TEST_MODEL_DIR).getChildFile (name);
}

// The three models are loaded once for the suite and shared through static pointers. The tests
// read them and do not reload them, so their order does not matter.
class ModelData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        focal = new VeyraFocalModel();
        delay = new VeyraDelayModel();
        environment = new VeyraEnvironmentModel();
        // The loaders report by message, and an empty one counts as success. The messages are kept
        // because the assertions on them run later, in SetUp.
        loadMessages[0] = focal->loadFromFile (modelFile (VeyraFocalModel::fileName));
        loadMessages[1] = delay->loadFromFile (modelFile (VeyraDelayModel::fileName));
        loadMessages[2] = environment->loadFromFile (modelFile (VeyraEnvironmentModel::fileName));
    }

    static void TearDownTestSuite()
    {
        delete focal;
        delete delay;
        delete environment;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test measures a model
        // that did not load.
        for (const auto& m : loadMessages)
            ASSERT_TRUE (m.isEmpty()) << m;
    }

    static void record (const std::string& key, double value)
    {
        ::testing::Test::RecordProperty (key, std::to_string (value));
    }

    static VeyraFocalModel* focal;
    static VeyraDelayModel* delay;
    static VeyraEnvironmentModel* environment;
    static juce::String loadMessages[3];
};

VeyraFocalModel* ModelData::focal = nullptr;
VeyraDelayModel* ModelData::delay = nullptr;
VeyraEnvironmentModel* ModelData::environment = nullptr;
juce::String ModelData::loadMessages[3];

/** Level difference and loudness of one kernel. */
struct Figures
{
    // Both are in dB. A positive ild means that the left channel has more energy; level is the
    // energy of both channels together.
    double ild = 0.0, level = 0.0;
};

Figures figuresOf (const juce::AudioBuffer<float>& b)
{
    return { ildDb (b), db (totalEnergy (b)) };
}

/** Figures by focal mode, pan and depth. */
using FigureSource = std::function<Figures (int, float, float)>;

/** Properties 1, 2 and 4 over one source of kernels; returns failures as text. */
std::string checkSideMonotonicLoudness (const FigureSource& make, int focalFrom, int focalTo, int panCount, const char* label)
{
    // Failures are collected as text so that one run reports each offending combination and not
    // just the first. An empty string means that the checks passed.
    std::string failures;
    char line[256];

    for (int f = focalFrom; f <= focalTo; ++f)
    {
        // These extremes cover all depths of one focal mode and serve the printed summary; the
        // limits are tested where each value arises.
        double worstCentre = 0.0, worstDrop = 0.0, worstSpread = 0.0, maxIld = 0.0;

        for (float depth : testDepths)
        {
            std::vector<double> ild, level;
            const auto pans = panSteps (panCount);
            for (float pan : pans)
            {
                const auto figures = make (f, pan, depth);
                ild.push_back (figures.ild);
                level.push_back (figures.level);
            }

            for (size_t i = 0; i < pans.size(); ++i)
            {
                // Positive towards pan 1, the left side, so a correct level difference has the
                // same sign as the offset. Offsets under 0.05 other than the centre are not judged
                // for side: on a 41-step grid that spares 0.475 and 0.525. The negated comparison
                // below also reports a difference of exactly zero.
                const double offset = pans[i] - 0.5;
                maxIld = std::max (maxIld, std::abs (ild[i]));
                if (std::abs (offset) < 1e-6)
                {
                    worstCentre = std::max (worstCentre, std::abs (ild[i]));
                    if (std::abs (ild[i]) >= 0.5)
                    {
                        std::snprintf (line, sizeof (line), "%s %s depth %.2f: centre ILD %.2f dB\n", label, focalNames[f], depth, ild[i]);
                        failures += line;
                    }
                }
                else if (std::abs (offset) >= 0.05 - 1e-6 && ! (ild[i] * offset > 0.0))
                {
                    std::snprintf (line, sizeof (line), "%s %s depth %.2f pan %.3f: ILD %.2f dB on the wrong side\n", label,
                                   focalNames[f], depth, pans[i], ild[i]);
                    failures += line;
                }
            }

            // Outward from the centre on both sides.
            const size_t mid = pans.size() / 2;
            // Both halves are walked in mirror image. With 21 pans mid is 10, so i = 11 compares
            // pan 10 with 11 on one side and pan 10 with 9 on the other. This needs an odd pan
            // count, with the centre in the middle.
            for (size_t i = mid + 1; i < pans.size(); ++i)
                for (int side = 0; side < 2; ++side)
                {
                    const size_t inner = side == 0 ? i - 1 : pans.size() - i;
                    const size_t outer = side == 0 ? i : pans.size() - 1 - i;
                    // Positive when the difference shrinks on the way out. The 0.5 dB tolerance
                    // applies to one step of the grid, not to the whole way from centre to edge.
                    const double drop = std::abs (ild[inner]) - std::abs (ild[outer]);
                    worstDrop = std::max (worstDrop, drop);
                    if (drop > 0.5)
                    {
                        std::snprintf (line, sizeof (line), "%s %s depth %.2f pan %.3f: |ILD| falls by %.2f dB\n", label,
                                       focalNames[f], depth, pans[outer], drop);
                        failures += line;
                    }
                }

            // Taken within one depth, so a change of loudness with depth does not count here.
            const double spread = *std::max_element (level.begin(), level.end()) - *std::min_element (level.begin(), level.end());
            worstSpread = std::max (worstSpread, spread);
            if (spread > 3.0)
            {
                std::snprintf (line, sizeof (line), "%s %s depth %.2f: loudness spread %.2f dB across pans\n", label, focalNames[f], depth, spread);
                failures += line;
            }
        }

        std::printf ("[%s] %-8s max |ILD| %5.2f dB, worst centre |ILD| %4.2f dB, worst |ILD| drop outward %4.2f dB, "
                     "worst loudness spread across pans %4.2f dB\n",
                     label, focalNames[f], maxIld, worstCentre, worstDrop, worstSpread);
    }
    return failures;
}
} // namespace

//============================================================================== 1, 2, 4
TEST_F (ModelData, SideMonotonicAndSteadyLoudnessForEveryFocalMode)
{
    // 21 pans put the steps 0.05 apart, so each one off the centre is wide enough to be judged for
    // side.
    const FigureSource make = [] (int f, float pan, float depth) { return figuresOf (focal->makeImpulse ((Focal) f, pan, depth)); };
    const auto failures = checkSideMonotonicLoudness (make, 0, 3, 21, "focal");
    EXPECT_TRUE (failures.empty()) << failures;
}

TEST_F (ModelData, SwitchingFocalModeAtTheCentreKeepsTheLoudness)
{
    // Start values beyond any real level, so the first mode replaces both.
    double lo = 1e9, hi = -1e9;
    for (int f = 0; f < 4; ++f)
    {
        const double level = db (totalEnergy (focal->makeImpulse ((Focal) f, 0.5f, 0.5f)));
        std::printf ("[loudness] %-8s centre depth 0.5: %6.2f dB\n", focalNames[f], level);
        lo = std::min (lo, level);
        hi = std::max (hi, level);
    }
    record ("focalSwitchSpreadDb", hi - lo);
    EXPECT_LE (hi - lo, 4.0);
}

//============================================================================== 3
TEST_F (ModelData, InterauralDelayAtThePanExtremeNarrowsFromWideToCloseUp)
{
    // Depth 0 is measured and printed, while the ordering is checked from 0.5 on.
    for (float depth : { 0.0f, 0.5f, 0.75f, 1.0f })
    {
        double itd[4], broadband[4];
        for (int f = 0; f < 4; ++f)
        {
            const auto left = focal->makeImpulse ((Focal) f, 1.0f, depth);
            const auto right = focal->makeImpulse ((Focal) f, 0.0f, depth);
            // Half the difference of the two mirrored extremes cancels an offset common to both.
            // With 30 samples at the left and -28 at the right the result is 29 samples, or 0.604
            // ms.
            itd[f] = 0.5 * (itdSamples (left) - itdSamples (right)) / sampleRate * 1000.0;
            // The whole-band figures go to the log for comparison; no limit rests on them.
            broadband[f] = 0.5 * (itdSamples (left, 0.0) - itdSamples (right, 0.0)) / sampleRate * 1000.0;
        }
        std::printf ("[width] depth %.2f: ITD at the extreme below 1.5 kHz Wide %.3f, Medium %.3f, Tight %.3f, Close-Up %.3f ms "
                     "(whole band %.3f, %.3f, %.3f, %.3f ms)\n",
                     depth, itd[0], itd[1], itd[2], itd[3], broadband[0], broadband[1], broadband[2], broadband[3]);

        // At depth 0 Medium is the Wide impulse itself; from 0.5 on every mode hears mostly
        // (from 0.75 only) its own far family.
        if (depth >= 0.5f)
        {
            // The order is strict, so two modes of equal width would fail.
            EXPECT_GT (itd[0], itd[1]) << "depth " << depth;
            EXPECT_GT (itd[1], itd[2]) << "depth " << depth;
            EXPECT_GT (itd[2], itd[3]) << "depth " << depth;
            EXPECT_GT (itd[3], 0.0) << "depth " << depth;
        }
    }
}

//============================================================================== 5
TEST_F (ModelData, WideDirectToReverberantRatioFallsWithDepth)
{
    for (float pan : { 0.0f, 0.5f, 1.0f })
    {
        std::vector<double> drr;
        // Measured at the stored depth rows themselves, so blending between rows does not enter
        // the figures.
        for (float depth : focal->wideDepthCoordinates)
            drr.push_back (directToReverberantDb (focal->makeWideImpulse (pan, depth)));

        std::string row;
        for (double v : drr)
            row += juce::String (v, 1).toStdString() + " ";
        std::printf ("[distance] pan %.1f DRR by depth row: %s dB (fall %.1f dB)\n", pan, row.c_str(), drr.front() - drr.back());

        // Each row must lie below the one before it, and the check after the loop then asks for 12
        // dB between first and last. Many tiny falls alone would not be enough.
        for (size_t i = 1; i < drr.size(); ++i)
            EXPECT_LT (drr[i], drr[i - 1]) << "pan " << pan << " row " << i;
        EXPECT_GE (drr.front() - drr.back(), 12.0) << "pan " << pan;
    }
}

//============================================================================== 6
namespace
{
/** High-frequency energy of an impulse, both channels. */
double hf (const juce::AudioBuffer<float>& b)
{
    return energyAbove (b.getReadPointer (0), b.getNumSamples(), 4000.0) + energyAbove (b.getReadPointer (1), b.getNumSamples(), 4000.0);
}

/** dB of the halfway impulse's HF energy against the mean of its neighbours'. */
double halfwayLoss (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& mid, const juce::AudioBuffer<float>& b)
{
    // Blending two impulses that are not aligned in time cancels high frequencies, which shows up
    // as a negative figure. With neighbours of energy 1 and a halfway energy of 0.8 it is -0.97
    // dB, just inside the 1 dB allowed.
    return db (hf (mid) / (0.5 * (hf (a) + hf (b))));
}
} // namespace

TEST_F (ModelData, HalfwayBetweenStoredPositionsLosesLittleHighFrequencyEnergy)
{
    auto familyWorst = [] (const VeyraFocalModel::Family& family, const char* label) {
        // Starts at zero, so only losses are recorded; a halfway point with more energy than its
        // neighbours leaves it unchanged.
        double worst = 0.0;
        float at = 0.0f;
        // Family coordinates are distances from the centre on one side: r = 0.25 is pan 0.75 for
        // an upper-side family and 0.25 otherwise.
        const float side = family.upperPanSide ? 1.0f : -1.0f;
        // Written as k + 1 < size because size - 1 would wrap round for an empty list.
        for (size_t k = 0; k + 1 < family.coordinates.size(); ++k)
        {
            const float r0 = family.coordinates[k], r1 = family.coordinates[k + 1];
            const auto a = focal->makeMeasuredImpulse (family, 0.5f + side * r0);
            const auto b = focal->makeMeasuredImpulse (family, 0.5f + side * r1);
            // The middle of the interval is farthest from both stored positions, so blending has
            // its largest effect there.
            const auto m = focal->makeMeasuredImpulse (family, 0.5f + side * 0.5f * (r0 + r1));
            const double loss = halfwayLoss (a, m, b);
            if (loss < worst)
            {
                worst = loss;
                at = 0.5f * (r0 + r1);
            }
        }
        std::printf ("[smooth] %-12s worst halfway HF change %6.2f dB (at r = %.4f)\n", label, worst, at);
        return worst;
    };

    // The first three calls cover the families in use away from depth 0, the other two the
    // separate sets kept for depth 0. Each must lose no more than 1 dB.
    EXPECT_GE (familyWorst (focal->families[0], "medium"), -1.0);
    EXPECT_GE (familyWorst (focal->families[1], "tight"), -1.0);
    EXPECT_GE (familyWorst (focal->families[2], "close"), -1.0);
    EXPECT_GE (familyWorst (focal->depthZeroFamilies[0], "tight depth0"), -1.0);
    EXPECT_GE (familyWorst (focal->depthZeroFamilies[1], "close depth0"), -1.0);

    // The Wide grid, between neighbouring pans and neighbouring depths.
    const auto& pans = focal->widePanCoordinates;
    const auto& depths = focal->wideDepthCoordinates;
    double worstPan = 0.0, worstDepth = 0.0;
    // Pans are paired at a stored depth, and depths at a stored pan in the next loop, so each
    // figure shows blending along one axis alone.
    for (size_t q = 0; q < depths.size(); ++q)
        for (size_t p = 0; p + 1 < pans.size(); ++p)
        {
            const float d = depths[q];
            worstPan = std::min (worstPan, halfwayLoss (focal->makeWideImpulse (pans[p], d),
                                                        focal->makeWideImpulse (0.5f * (pans[p] + pans[p + 1]), d),
                                                        focal->makeWideImpulse (pans[p + 1], d)));
        }
    for (size_t p = 0; p < pans.size(); ++p)
        for (size_t q = 0; q + 1 < depths.size(); ++q)
        {
            const float x = pans[p];
            worstDepth = std::min (worstDepth, halfwayLoss (focal->makeWideImpulse (x, depths[q]),
                                                            focal->makeWideImpulse (x, 0.5f * (depths[q] + depths[q + 1])),
                                                            focal->makeWideImpulse (x, depths[q + 1])));
        }
    std::printf ("[smooth] wide grid worst halfway HF change: between pans %.2f dB, between depths %.2f dB\n", worstPan, worstDepth);
    // Both figures are recorded, and the limit below applies to the one between depths.
    record ("wideHalfwayPanDb", worstPan);
    record ("wideHalfwayDepthDb", worstDepth);
    EXPECT_GE (worstDepth, -1.0);
}

//============================================================================== 7
namespace
{
struct PlaceFigures
{
    // Time of the first reflection, energy above 4 kHz relative to the direct sound, total energy,
    // and the height and lag of the strongest envelope repetition. The ratios and energies are
    // linear; the caller converts them for printing.
    double firstReflectionMs, highRatio, reflectionEnergy, flutter, flutterLagMs;
};

PlaceFigures measurePlace (const VeyraEnvironmentModel& env, int slot)
{
    const auto reflections = env.makeImpulse (VeyraEnvironmentModel::auxWetOff, slot, 0.5f);
    const int n = reflections.getNumSamples();
    float peak = 0.0f;
    // One peak for both channels, so the threshold below is the same for each ear.
    for (int c = 0; c < 2; ++c)
        peak = std::max (peak, reflections.getMagnitude (c, 0, n));

    // The earliest sample of either channel that reaches a tenth of the peak (-20 dB), so faint
    // leading samples are ignored. The break leaves one channel's loop, and the minimum keeps the
    // earlier ear. Sample 240 would be 5 ms.
    int first = n;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            if (std::abs (reflections.getSample (c, i)) >= 0.1f * peak)
            {
                first = std::min (first, i);
                break;
            }

    PlaceFigures p {};
    p.firstReflectionMs = first / sampleRate * 1000.0;
    p.reflectionEnergy = totalEnergy (reflections);
    // High-frequency energy of the reflections against that of the direct sound: the Wide
    // kernel at this depth is the direct sound plus the same reflections.
    auto withDirect = env.makeImpulse (VeyraEnvironmentModel::wideMain, slot, 0.5f);
    // Adding with gain -1 subtracts the reflections and leaves the direct sound. That holds as
    // long as both kernels carry the same reflections at the same samples, and withDirect must
    // have at least n samples.
    for (int c = 0; c < 2; ++c)
        withDirect.addFrom (c, 0, reflections, c, 0, n, -1.0f);
    p.highRatio = (energyAbove (reflections.getReadPointer (0), n, 4000.0) + energyAbove (reflections.getReadPointer (1), n, 4000.0))
                / (energyAbove (withDirect.getReadPointer (0), n, 4000.0) + energyAbove (withDirect.getReadPointer (1), n, 4000.0));

    // Periodicity: the energy envelope (0.25 ms) divided by its slow trend (8 ms), and the
    // highest autocorrelation peak beyond the main lobe, up to 40 ms.
    auto movingSum = [] (const std::vector<double>& x, int width) {
        // A running sum over the last width samples: each step adds the new value and drops the
        // one that leaves. The first width - 1 results cover fewer values.
        std::vector<double> out (x.size(), 0.0);
        double acc = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            acc += x[i];
            if (i >= (size_t) width)
                acc -= x[i - (size_t) width];
            out[i] = acc;
        }
        return out;
    };
    std::vector<double> power;
    // Starts at the first reflection, so the silence before it does not distort the trend.
    for (int i = first; i < n; ++i)
        power.push_back (std::pow (reflections.getSample (0, i), 2.0f) + std::pow (reflections.getSample (1, i), 2.0f));
    // 12 samples are 0.25 ms and 384 are 8 ms at 48 kHz.
    const auto fast = movingSum (power, 12);
    const auto slow = movingSum (power, 384);
    std::vector<double> envelope;
    // Both sums look backwards, so the short one is read 186 samples earlier to share the centre
    // of the long one: i - 383 to i and i - 197 to i - 186 both centre on i - 191.5. Subtracting 1
    // makes the envelope swing round zero. Starting at 384 skips the part where the long window is
    // not yet full.
    for (size_t i = 384; i < power.size(); ++i)
        envelope.push_back (fast[i - 186] / 12.0 / std::max (slow[i] / 384.0, 1e-30) - 1.0);

    // The value at lag zero, by which the others are divided, so a perfect repetition would come
    // near 1.
    double zero = 0.0;
    for (double v : envelope)
        zero += v * v;
    std::vector<double> ac;
    // Lags run up to 1920 samples. Longer lags sum fewer products and are not scaled up for it, so
    // late repetitions count a little less.
    for (int lag = 0; lag <= (int) (0.040 * sampleRate); ++lag)
    {
        double c = 0.0;
        for (size_t i = 0; i + (size_t) lag < envelope.size(); ++i)
            c += envelope[i] * envelope[i + (size_t) lag];
        ac.push_back (c / std::max (zero, 1e-30));
    }
    // Walks down from lag 1 to the first minimum. The main lobe round lag zero is high for any
    // smooth envelope and says nothing about repetition.
    size_t lobeEnd = 1;
    while (lobeEnd + 1 < ac.size() && ac[lobeEnd + 1] < ac[lobeEnd])
        ++lobeEnd;
    // The search starts no earlier than 96 samples, 2 ms, even when the lobe is narrower. Without
    // a positive value beyond it, flutter and its lag stay zero.
    for (size_t lag = std::max (lobeEnd, (size_t) (0.002 * sampleRate)); lag < ac.size(); ++lag)
        if (ac[lag] > p.flutter)
        {
            p.flutter = ac[lag];
            p.flutterLagMs = lag / sampleRate * 1000.0;
        }
    return p;
}
} // namespace

TEST_F (ModelData, PlacesDifferInTimingColourStrengthAndFlutter)
{
    std::map<int, PlaceFigures> figures;
    // Slot 0 means no environment and has no reflections to measure.
    for (int slot = 1; slot <= 14; ++slot)
    {
        figures[slot] = measurePlace (*environment, slot);
        const auto& p = figures[slot];
        std::printf ("[places] %-20s first reflection %5.2f ms, energy %6.2f dB, energy above 4 kHz against the direct sound's %6.2f dB, "
                     "envelope periodicity %.2f at %.1f ms\n",
                     environmentNames[slot], p.firstReflectionMs, db (p.reflectionEnergy), db (p.highRatio), p.flutter, p.flutterLagMs);
    }

    for (int material = 0; material < 3; ++material)
    {
        // Gives 6, 9 and 12, the small room of each material; the two slots after it are the
        // medium and large ones. A larger room must send its first reflection later.
        const int small = 6 + 3 * material;
        EXPECT_LT (figures[small].firstReflectionMs, figures[small + 1].firstReflectionMs) << environmentNames[small];
        EXPECT_LT (figures[small + 1].firstReflectionMs, figures[small + 2].firstReflectionMs) << environmentNames[small + 1];
    }

    for (int size = 0; size < 3; ++size)
    {
        // The same size in three materials, so the comparison of brightness is not mixed with that
        // of size. Concrete and glass are each held against wood, not against each other.
        const int wood = 6 + size, concrete = 9 + size, glass = 12 + size;
        EXPECT_GT (figures[concrete].highRatio, figures[wood].highRatio) << environmentNames[concrete];
        EXPECT_GT (figures[glass].highRatio, figures[wood].highRatio) << environmentNames[glass];
    }

    // Slot 5, the snowy field, must have the weakest reflections of the fourteen places.
    for (int slot = 1; slot <= 14; ++slot)
    {
        if (slot != 5)
        {
            EXPECT_LT (figures[5].reflectionEnergy, figures[slot].reflectionEnergy) << environmentNames[slot];
        }
    }

    // The alleyway and the corridor must show a clear repetition, and a stronger one than the
    // forest in slot 2. The fixed 0.3 keeps the test from passing when all three are faint.
    for (int slot : { 1, 4 })
    {
        EXPECT_GT (figures[slot].flutter, 0.3) << environmentNames[slot];
        EXPECT_GT (figures[slot].flutter, figures[2].flutter) << environmentNames[slot] << " against the forest";
    }
}

//============================================================================== 8
TEST_F (ModelData, EnvironmentAdaptedFocalKernelsStayNearTheCentreKernel)
{
    double worstRatio = 0.0, worstSwitch = 0.0;
    std::string where;
    std::string failures;

    // The adapted kernel depends on the slot only through its family group: one slot per group.
    std::map<int, int> slotOfGroup;
    // Counting down lets lower slots overwrite higher ones, so each group ends up represented by
    // its lowest slot.
    for (int slot = 14; slot >= 1; --slot)
        slotOfGroup[environment->familyMap[(size_t) slot]] = slot;

    for (const auto& [group, slot] : slotOfGroup)
    {
        // The centre comparison, the shared checks and the switch test ask for many of the same
        // kernels, so the figures are kept. The cache belongs to one slot, because the slot is not
        // part of the key.
        std::map<std::tuple<int, int, int>, Figures> cache;
        // The slot is copied into a variable of its own because C++17 does not let a lambda
        // capture a structured binding by name.
        const FigureSource make = [slot = slot, &cache] (int f, float pan, float depth) {
            // Pan and depth are rounded to thousandths so that floats can serve as a key: 0.025
            // becomes 25. Two pans less than that apart could share an entry; the 41-step grid is
            // 25 units apart.
            const auto key = std::make_tuple (f, (int) std::lround (pan * 1000.0f), (int) std::lround (depth * 1000.0f));
            auto found = cache.find (key);
            if (found == cache.end())
                found = cache.emplace (key, figuresOf (makeAdaptedFocalKernel (*focal, *environment, f, pan, depth, slot))).first;
            return found->second;
        };

        // Starts at 1, since Wide takes the environment's own kernel and is not adapted.
        for (int f = 1; f <= 3; ++f)
            for (float depth : testDepths)
            {
                const double centre = make (f, 0.5f, depth).level;
                for (float pan : panSteps (41))
                {
                    // A difference of two dB values, so it is an energy ratio. The sign is kept in
                    // worstRatio and the size decides which one is worst.
                    const double ratio = make (f, pan, depth).level - centre;
                    if (std::abs (ratio) > std::abs (worstRatio))
                    {
                        worstRatio = ratio;
                        where = std::string (environmentNames[slot]) + " " + focalNames[f] + " pan " + std::to_string (pan)
                              + " depth " + std::to_string (depth);
                    }
                }
            }

        failures += checkSideMonotonicLoudness (make, 1, 3, 41, environmentNames[slot]);

        // Switching focal mode at the centre, depth 0.5, with this environment: Wide takes the
        // environment's own kernel.
        const double wide = db (totalEnergy (environment->makeImpulse (VeyraEnvironmentModel::wideMain, slot, 0.5f)));
        // Compares the three adapted modes with Wide, not with each other, so two of them may
        // differ by up to twice the limit.
        for (int f = 1; f <= 3; ++f)
            worstSwitch = std::max (worstSwitch, std::abs (make (f, 0.5f, 0.5f).level - wide));
    }

    std::printf ("[adapted] worst energy against the centre kernel %.2f dB (%s); focal switch at the centre with an "
                 "environment changes the level by at most %.2f dB\n",
                 worstRatio, where.c_str(), worstSwitch);
    record ("adaptedWorstDb", worstRatio);
    EXPECT_LE (std::abs (worstRatio), 6.0) << where;
    EXPECT_LE (worstSwitch, 4.0);
    EXPECT_TRUE (failures.empty()) << failures;
}

//============================================================================== 9, 10
namespace
{
/** First sample at which the channel reaches half its largest magnitude, then the top of that peak. */
int firstPeak (const juce::AudioBuffer<float>& b, int channel)
{
    const int n = b.getNumSamples();
    // Half the largest magnitude skips early ripple yet still stops at a first echo weaker than a
    // later one.
    const float limit = 0.5f * b.getMagnitude (channel, 0, n);
    int i = 0;
    while (i < n && std::abs (b.getSample (channel, i)) < limit)
        ++i;
    // From the crossing, climbs while the next sample is larger. For 0, 0.1, 0.6, 0.9, 0.4, 1.0
    // the limit is 0.5, the crossing is index 2 and the result index 3, although the largest
    // sample is at 5.
    while (i + 1 < n && std::abs (b.getSample (channel, i + 1)) > std::abs (b.getSample (channel, i)))
        ++i;
    return i;
}
} // namespace

TEST_F (ModelData, EchoArrivesOnTimeAndNeverJumpsBack)
{
    double worstErrorMs = 0.0, worstAt = 0.0;
    double lastLate = -1.0, heldAt = 0.0;
    bool jumpedBack = false;

    // Starts at 1, because setting 0 would ask for an echo at 0 ms.
    for (int i = 1; i <= 2000; ++i)
    {
        const float d = (float) i / 2000.0f;
        // The expected time grows with the square of the control: 0.5 gives 125 ms and 1 gives 500
        // ms.
        const double target = 500.0 * d * d;
        const auto echo = delay->makeImpulse (d);
        for (int c = 0; c < 2; ++c)
        {
            const double peakMs = firstPeak (echo, c) / sampleRate * 1000.0;
            // Up to 360 ms the peak is held against its target. Later targets are checked for
            // order only, since the echo stops following them there.
            if (target <= 360.0)
            {
                if (std::abs (peakMs - target) > std::abs (worstErrorMs))
                {
                    worstErrorMs = peakMs - target;
                    worstAt = target;
                }
            }
            else
            {
                // Compared with the latest time reached so far by either channel, with 0.05 ms
                // (2.4 samples) of slack for small differences between them.
                jumpedBack = jumpedBack || peakMs < lastLate - 0.05;
                lastLate = std::max (lastLate, peakMs);
                // Overwritten on each pass, so what remains is the peak of the last channel at
                // full setting.
                heldAt = peakMs;
            }
        }
    }

    std::printf ("[echo] worst first-peak error up to 360 ms: %.3f ms (at %.1f ms); beyond, the echo holds at %.2f ms\n",
                 worstErrorMs, worstAt, heldAt);
    record ("echoWorstErrorMs", worstErrorMs);
    EXPECT_LE (std::abs (worstErrorMs), 1.0);
    EXPECT_FALSE (jumpedBack);
    EXPECT_GE (heldAt, 360.0);
}

TEST_F (ModelData, EchoAtFullLevelSitsBelowTheDirectSound)
{
    // The direct sound: the focal kernels at the centre, from the loudest to the quietest.
    double loudest = 0.0, quietest = 1e30;
    for (int f = 0; f < 4; ++f)
        for (float depth : testDepths)
        {
            const double e = totalEnergy (focal->makeImpulse ((Focal) f, 0.5f, depth));
            // The two extremes let the echo be judged against both the strongest and the weakest
            // direct sound it can accompany.
            loudest = std::max (loudest, e);
            quietest = std::min (quietest, e);
        }

    double firstLo = 1e9, firstHi = -1e9, wholeHi = -1e9, wholeAt = 0.0;
    for (int i = 1; i <= 400; ++i)
    {
        const float d = (float) i / 400.0f;
        const double t = 500.0 * d * d;
        const auto echo = delay->makeImpulse (d);
        const double whole = totalEnergy (echo);

        // The first echo: the main tap and its spread, up to the first repeat.
        // Beyond what the impulse can hold the echo stays at its last time.
        const double at = std::min (t, 364.0) * 48.0;
        // Opens the window 1 ms early to catch the rise of the tap. For very short times this is
        // negative, and channelEnergy clamps it to 0.
        const int from = (int) at - 48;
        // At setting 0.5 the time is 125 ms, so the centre is 6000 and the window runs from 5952
        // to 6340. Below 10 ms the rest of the impulse is taken, because repeats lie too close
        // together to be separated.
        const int to = t >= 10.0 ? std::min ((int) at + 340, t < 179.5 ? (int) (2.0 * at) - 24 : echo.getNumSamples()) : echo.getNumSamples();
        const double first = channelEnergy (echo, 0, from, to) + channelEnergy (echo, 1, from, to);

        // Settings below the model's first anchor are left out of the first-echo range, though
        // their whole energy still counts below.
        if (d >= delay->anchors.front().coordinate)
        {
            // Both references enter both extremes: the ratio to the loudest direct sound sets the
            // low end and the ratio to the quietest the high end.
            firstLo = std::min (firstLo, db (first / quietest));
            firstHi = std::max (firstHi, db (first / loudest));
            firstLo = std::min (firstLo, db (first / loudest));
            firstHi = std::max (firstHi, db (first / quietest));
        }
        if (db (whole / quietest) > wholeHi)
        {
            wholeHi = db (whole / quietest);
            wholeAt = t;
        }
    }

    std::printf ("[echo] first echo against the direct sound: %.2f to %.2f dB; whole echo at most %.2f dB (at %.1f ms) against the quietest direct\n",
                 firstLo, firstHi, wholeHi, wholeAt);
    record ("firstEchoLowDb", firstLo);
    record ("firstEchoHighDb", firstHi);
    // At its weakest the first echo may lie 9 dB under the direct sound, at its strongest it must
    // stay 3 dB under. The whole echo, repeats included, must stay below even the quietest direct
    // sound.
    EXPECT_GE (firstLo, -9.0);
    EXPECT_LE (firstHi, -3.0);
    EXPECT_LT (wholeHi, 0.0);
}

//============================================================================== listening
TEST_F (ModelData, WhiteNoiseThroughTheImpulsesIsPlacedAsPanned)
{
    // A fixed seed gives the same noise on each run, so the limits below do not fail by chance.
    std::mt19937 random (20240611);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    // One second at 48 kHz.
    std::vector<float> noise (48000);
    for (auto& v : noise)
        v = normal (random);

    for (int f = 0; f < 4; ++f)
    {
        std::string row;
        double ilds[3];
        int k = 0;
        for (float pan : { 0.0f, 0.5f, 1.0f })
        {
            // Measures the sound at the ears instead of the impulse, so level and delay follow
            // from a signal with energy in the whole band.
            const auto out = convolve (noise, focal->makeImpulse ((Focal) f, pan, 0.5f));
            // Cross-correlation of the outputs over +-1 ms, below 1.5 kHz, gives the delay the ears hear.
            const double lag = correlationLag (out.getReadPointer (0), out.getReadPointer (1), out.getNumSamples(), 48, 1500.0);
            const double bestLag = lag;
            ilds[k++] = ildDb (out);
            row += "pan " + juce::String (pan, 1).toStdString() + ": ILD " + juce::String (ildDb (out), 2).toStdString()
                 + " dB, ITD " + juce::String (bestLag / sampleRate * 1000.0, 3).toStdString() + " ms; ";
        }
        std::printf ("[noise] %-8s depth 0.5 %s\n", focalNames[f], row.c_str());
        // ilds holds pans 0, 0.5 and 1 in that order. Pan 0 is the right side, where the level
        // difference is negative; the centre must stay within 0.5 dB.
        EXPECT_LT (ilds[0], -1.0) << focalNames[f];
        EXPECT_NEAR (ilds[1], 0.0, 0.5) << focalNames[f];
        EXPECT_GT (ilds[2], 1.0) << focalNames[f];
    }
}

//============================================================================== 11
namespace
{
/** Where the rooms are heard: the default pan and depth, both sides, farther away. */
struct Setting
{
    float pan, depth;
};
// The first entry is the one the DC test prints in its table. Three entries share depth 0, which
// matters for the send kernels measured below.
constexpr Setting roomSettings[] { { 0.5f, 0.0f }, { 0.15f, 0.0f }, { 0.9f, 0.0f }, { 0.5f, 0.6f }, { 0.3f, 1.0f } };

/** What a room's kernel does against the main kernel without a room at the same settings. */
struct RoomFigures
{
    // DC gains are kept per ear, as linear sums; the room's and the one without a room are stored
    // side by side so that a failure message can show both.
    double dc[2], anechoicDc[2];
    double at20Db, at32Db, midDb; // 1/3-octave (mid: 500 Hz..2 kHz) response, room minus anechoic
    double infrasoundDb;          // the room's own level below the 20 Hz band against its mid band
    double pinkDb, speechDb;      // program level, room minus anechoic (main kernel only)
};

// Selects which kernel of makeSpatialKernels was measured: main is its spatial part, the other two
// its environment part with the wet flag on or off.
enum class Kernel
{
    main,
    sendWetOn,
    sendWetOff
};

struct RoomCase
{
    Setting setting;
    int focal, environment;
    Kernel kernel;
    RoomFigures figures;
};

std::vector<RoomCase> measureRooms (const VeyraFocalModel& focal, const VeyraEnvironmentModel& environment)
{
    // 65536 samples, the longest signal the grid takes. With an impulse of up to 65536 the
    // convolution has at most 131071 samples and still fits in 131072 points.
    constexpr int signalLength = ImpulseSpectrum::size / 2;
    // The two signal spectra do not depend on the room, so they are computed once and reused for
    // each kernel.
    const auto pinkPower = ImpulseSpectrum::signalPower (pinkNoise (signalLength, 7001));
    const auto speechPower = ImpulseSpectrum::signalPower (speechLike (signalLength, 7002));

    std::vector<RoomCase> cases;
    // Taken by reference, because the address of the entry is compared further down; a copy would
    // not match any element of the array.
    for (const auto& setting : roomSettings)
        for (int f = 0; f < 4; ++f)
        {
            auto kernels = [&] (int e, bool wet) { return makeSpatialKernels (focal, environment, setting.pan, setting.depth, f, e, wet); };
            // Environment 0 is the kernel without a room. It is built once per setting and focal
            // mode as the reference for the fourteen rooms.
            const ImpulseSpectrum anechoic (kernels (0, true).spatial);
            const double anechoicPink = anechoic.convolvedEnergy (pinkPower), anechoicSpeech = anechoic.convolvedEnergy (speechPower);

            auto figuresOf = [&] (const ImpulseSpectrum& room, bool withLevels) {
                RoomFigures r {};
                for (int c = 0; c < 2; ++c)
                {
                    r.dc[c] = room.dcGain (c);
                    r.anechoicDc[c] = anechoic.dcGain (c);
                }
                r.at20Db = room.thirdOctaveDb (20.0) - anechoic.thirdOctaveDb (20.0);
                r.at32Db = room.thirdOctaveDb (31.5) - anechoic.thirdOctaveDb (31.5);
                r.midDb = room.bandDb (500.0, 2000.0) - anechoic.bandDb (500.0, 2000.0);
                // 17.8 Hz is the lower edge of the 1/3-octave band round 20 Hz (20 / 1.122), so
                // this range ends where that band begins.
                r.infrasoundDb = room.bandDb (0.0, 17.8) - room.bandDb (500.0, 2000.0);
                // Without levels pinkDb and speechDb keep the zero from the initialisation, so
                // readers must skip the send cases.
                if (withLevels)
                {
                    r.pinkDb = db (room.convolvedEnergy (pinkPower) / anechoicPink);
                    r.speechDb = db (room.convolvedEnergy (speechPower) / anechoicSpeech);
                }
                return r;
            };

            for (int e = 1; e <= 14; ++e)
            {
                const auto wetOn = kernels (e, true);
                cases.push_back ({ setting, f, e, Kernel::main, figuresOf (ImpulseSpectrum (wetOn.spatial), true) });

                // The send kernels depend on the place and the depth only.
                const bool firstAtDepth = std::find_if (std::begin (roomSettings), &setting, [&setting] (const Setting& other) { return other.depth == setting.depth; })
                                       == &setting;
                // True for one focal mode and for the first setting with a given depth, so repeats
                // are not measured. Depth 0 occurs three times and is taken once, leaving depths
                // 0, 0.6 and 1: 3 * 14 * 2 = 84 send cases beside 5 * 4 * 14 = 280 main ones.
                if (f == 0 && firstAtDepth)
                {
                    cases.push_back ({ setting, f, e, Kernel::sendWetOn, figuresOf (ImpulseSpectrum (wetOn.environment), false) });
                    cases.push_back ({ setting, f, e, Kernel::sendWetOff, figuresOf (ImpulseSpectrum (kernels (e, false).environment), false) });
                }
            }
        }
    return cases;
}

const std::vector<RoomCase>& roomCases (const VeyraFocalModel& focal, const VeyraEnvironmentModel& environment)
{
    // Measured on the first call and then shared by both room tests. Later calls ignore their
    // arguments, which works because both tests pass the models of the same suite. The cases hold
    // plain values, so they do not depend on the models staying alive.
    static const auto cases = measureRooms (focal, environment);
    return cases;
}

std::string caseName (const RoomCase& c)
{
    const char* kernel = c.kernel == Kernel::main ? "main" : (c.kernel == Kernel::sendWetOn ? "send, wet" : "send, dry");
    char text[160];
    // Longer text is cut to the buffer and stays terminated.
    std::snprintf (text, sizeof (text), "%s, %s, %s kernel, pan %.2f depth %.2f", environmentNames[c.environment], focalNames[c.focal],
                   kernel, c.setting.pan, c.setting.depth);
    return text;
}
} // namespace

TEST_F (ModelData, RoomsAddNoDcOrInfrasound)
{
    // The sample sum of every kernel a place gives, main and send, against the main kernel
    // without a place; the main kernel's 20 Hz band against that one's, and the send kernels,
    // which have no such counterpart, cut below 20 Hz against their own mid band.
    constexpr double dcLimit = 2.0, infrasoundLimitDb = 3.0, sendInfrasoundLimitDb = -10.0;
    std::string failures;
    // The dB extremes start far below any real figure because the worst value may itself be
    // negative.
    double worstDcRatio = 0.0, worst20 = -1e9, worstSendInfrasound = -1e9;

    for (const auto& c : roomCases (*focal, *environment))
    {
        const auto& r = c.figures;
        // Only the default setting is printed, one line for each room and focal mode; the limits
        // apply to the other settings as well.
        if (c.kernel == Kernel::main && c.setting.pan == roomSettings[0].pan && c.setting.depth == roomSettings[0].depth)
            std::printf ("[rooms] %-20s %-8s DC gain L/R %7.3f %7.3f (anechoic %6.3f %6.3f); room minus anechoic "
                         "at 20 Hz %6.2f, 31.5 Hz %6.2f, 500 Hz-2 kHz %6.2f dB\n",
                         environmentNames[c.environment], focalNames[c.focal], r.dc[0], r.dc[1], r.anechoicDc[0], r.anechoicDc[1],
                         r.at20Db, r.at32Db, r.midDb);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Signs are dropped, so a room that inverts the DC gain is judged by its size alone. A
            // gain of 0.5 against 0.3 is 1.67 times and passes.
            const double ratio = std::abs (r.dc[ch]) / std::abs (r.anechoicDc[ch]);
            worstDcRatio = std::max (worstDcRatio, ratio);
            // Written as a negated comparison so that a NaN, for example from 0 / 0, is reported
            // as a failure too.
            if (! (ratio <= dcLimit))
                failures += caseName (c) + ": channel " + std::to_string (ch) + " DC gain " + std::to_string (r.dc[ch])
                          + " against anechoic " + std::to_string (r.anechoicDc[ch]) + "\n";
        }
        if (c.kernel == Kernel::main)
        {
            worst20 = std::max (worst20, r.at20Db);
            if (! (r.at20Db <= infrasoundLimitDb))
                failures += caseName (c) + ": 20 Hz band " + std::to_string (r.at20Db) + " dB above anechoic\n";
        }
        else
        {
            worstSendInfrasound = std::max (worstSendInfrasound, r.infrasoundDb);
            // The figure is the level below 20 Hz minus the mid band: -12 dB passes and -8 dB
            // fails. The message turns the sign round to say how far under it lies.
            if (! (r.infrasoundDb <= sendInfrasoundLimitDb))
                failures += caseName (c) + ": below 20 Hz only " + std::to_string (-r.infrasoundDb) + " dB under its mid band\n";
        }
    }

    std::printf ("[rooms] worst DC gain against anechoic %.2f times; worst 20 Hz band against anechoic %+.2f dB; send kernels "
                 "below 20 Hz at most %+.2f dB against their mid band\n",
                 worstDcRatio, worst20, worstSendInfrasound);
    record ("roomWorstDcRatio", worstDcRatio);
    record ("roomWorst20HzDb", worst20);
    record ("sendWorstInfrasoundDb", worstSendInfrasound);
    EXPECT_TRUE (failures.empty()) << failures;
}

TEST_F (ModelData, RoomsKeepTheLevelOfPinkNoiseAndSpeech)
{
    // Applies in both directions, so a room that makes the sound too quiet fails as well.
    constexpr double limitDb = 4.0;
    std::string failures;
    std::map<int, std::pair<double, double>> pinkRange, speechRange;

    for (const auto& c : roomCases (*focal, *environment))
    {
        // Send cases were measured without program levels and would put meaningless zeros into the
        // ranges.
        if (c.kernel != Kernel::main)
            continue;

        const auto& r = c.figures;
        auto widen = [e = c.environment] (std::map<int, std::pair<double, double>>& range, double v) {
            // emplace inserts only when the room has no entry yet, starting its range at the value
            // itself. After 1.2 and then -0.5 the range is -0.5 to 1.2.
            auto [it, fresh] = range.emplace (e, std::make_pair (v, v));
            it->second = { std::min (it->second.first, v), std::max (it->second.second, v) };
        };
        widen (pinkRange, r.pinkDb);
        widen (speechRange, r.speechDb);

        if (! (std::abs (r.pinkDb) <= limitDb))
            failures += caseName (c) + ": pink noise " + std::to_string (r.pinkDb) + " dB against anechoic\n";
        if (! (std::abs (r.speechDb) <= limitDb))
            failures += caseName (c) + ": speech " + std::to_string (r.speechDb) + " dB against anechoic\n";
    }

    // Each room has an entry by now, since the main kernel was measured for all fourteen. The
    // range spans the five settings and four focal modes.
    for (int e = 1; e <= 14; ++e)
        std::printf ("[rooms] %-20s level against anechoic: pink noise %+6.2f to %+6.2f dB, speech %+6.2f to %+6.2f dB\n",
                     environmentNames[e], pinkRange[e].first, pinkRange[e].second, speechRange[e].first, speechRange[e].second);
    EXPECT_TRUE (failures.empty()) << failures;
}
