#include "EnvironmentModel.h"

#include "Design.h"
#include "Rooms.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace modelgen
{
namespace
{
using namespace design;

constexpr int length = EnvironmentData::impulseLength;
constexpr int environmentCount = 14;
constexpr double depthAnchors[3] { 0.25, 0.5, 0.75 };
constexpr double residualAnchors[4] { 0.0, 0.25, 0.375, 0.5 };

/** Family group of each environment slot 0..15: the outdoor places and the corridor alone,
    the rooms by finish (their middle size stands for all three). */
constexpr int32_t familyOfSlot[16] { 0, 0, 1, 2, 3, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 0 };
constexpr int representativeOfGroup[8] { 0, 1, 2, 3, 4, 6, 9, 12 }; // environment index 0..13

/** A source nearer or farther than the modelled one: its direct sound scales, the room stays. */
double directScaleAtDepth (double depth)
{
    return std::pow (2.0, -(depth - 0.5) * 4.0);
}

/** The send carries a little more room for farther sources. */
double sendScaleAtDepth (double depth)
{
    return std::pow (10.0, (depth - 0.5) * 4.0 / 20.0);
}

std::vector<Complex> spectrum (const std::vector<double>& x, int n)
{
    std::vector<Complex> c ((size_t) n);
    for (size_t i = 0; i < x.size() && i < (size_t) n; ++i)
        c[i] = x[i];
    fft (c, false);
    return c;
}

/** The plug-in's adapted kernel for one channel, in double precision: IFFT(E x P / Q). */
std::vector<double> ratioKernel (const std::vector<double>& e, const std::vector<double>& p, const std::vector<double>& q)
{
    constexpr int n = 2 * length;
    const auto E = spectrum (e, n), P = spectrum (p, n), Q = spectrum (q, n);
    std::vector<Complex> m ((size_t) n);
    for (int k = 0; k < n; ++k)
        m[(size_t) k] = std::norm (Q[(size_t) k]) <= 1.17549435e-38 ? Complex() : E[(size_t) k] * P[(size_t) k] / Q[(size_t) k];
    fft (m, true);
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = m[(size_t) i].real();
    return out;
}

std::vector<double> convolveTruncated (const std::vector<double>& a, const std::vector<double>& b, int n)
{
    int size = 1;
    while (size < (int) (a.size() + b.size()))
        size <<= 1;
    auto x = spectrum (a, size);
    const auto y = spectrum (b, size);
    for (int k = 0; k < size; ++k)
        x[(size_t) k] *= y[(size_t) k];
    fft (x, true);
    std::vector<double> out ((size_t) n, 0.0);
    for (int i = 0; i < n && i < size; ++i)
        out[(size_t) i] = x[(size_t) i].real();
    return out;
}

std::vector<double> firstSamples (const std::vector<double>& x, int n)
{
    std::vector<double> out ((size_t) n, 0.0);
    std::copy_n (x.begin(), std::min ((size_t) n, x.size()), out.begin());
    return out;
}

void store (std::vector<float>& dst, size_t offset, const std::vector<double>& src)
{
    for (int i = 0; i < length; ++i)
        dst[offset + (size_t) i] = (float) src[(size_t) i];
}
} // namespace

Stereo measuredImpulse (const FamilyData& f, double pan)
{
    const double p = std::clamp (pan, 0.0, 1.0);
    const float r = (float) std::abs (p - 0.5);
    const auto& c = f.coordinates;
    const int n = (int) c.size();
    const int len = f.length;

    int k = (int) (std::lower_bound (c.begin(), c.end(), r) - c.begin());
    int lo, hi;
    double t = 0.0;
    if (k == n)
        lo = hi = n - 1;
    else if (std::abs (c[(size_t) k] - r) <= 5e-8f)
        lo = hi = k;
    else if (k == 0)
        lo = hi = 0;
    else
    {
        lo = k - 1;
        hi = k;
        t = (r - c[(size_t) lo]) / (c[(size_t) hi] - c[(size_t) lo]);
    }

    auto sample = [&f, len] (int position, int ch, int i) { return (double) f.impulses[(size_t) ((2 * position + ch) * len + i)]; };

    Stereo out (len);
    const bool tightSwitch = f.name == "tight" && lo != hi && std::abs (c[(size_t) lo] - 0.41875f) <= 5e-8f
                          && std::abs (c[(size_t) hi] - 0.421875f) <= 5e-8f;
    const int m = (c[(size_t) hi] - r) < (r - c[(size_t) lo]) - 5e-8 ? hi : lo;
    const int tailT = tightSwitch ? (t >= 0.765625 ? hi : lo) : m;
    const int tailU = tightSwitch ? (t >= 0.640625 ? hi : lo) : m;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& dst = ch == 0 ? out.left : out.right;
        for (int i = 0; i < len; ++i)
        {
            double v = (1.0 - t) * sample (lo, ch, i) + t * sample (hi, ch, i);
            if (lo != hi && i >= 256)
            {
                const int end = std::min (len, 320);
                if (i < end)
                {
                    const double w = (double) (i - 256) / (double) (std::max (end, 258) - 257);
                    v = (1.0 - w) * v + w * sample (tailT, ch, i);
                }
                else
                    v = sample (tightSwitch && i >= 1163 ? tailU : tailT, ch, i);
            }
            dst[(size_t) i] = v;
        }
    }

    if (f.upperPanSide != (p > 0.5))
        std::swap (out.left, out.right);
    return out;
}

EnvironmentData buildEnvironmentModel (const HrtfSet& hrtf, const RuntimeData& runtime)
{
    EnvironmentData d;
    const auto spaces = environmentSpaces();
    const double hrtfScale = measuredScale (hrtf);
    // A place's response as a whole, direct sound included, is cut low like a measured one:
    // nothing constant comes through a place.
    Stereo centreDirect = direct (hrtf, 0.0, length);
    lowCut (centreDirect);
    removeSum (centreDirect, (int) directOnset, length);

    const char* bankNames[3] { "wide_main", "aux_wet_on", "aux_wet_off" };
    for (int b = 0; b < 3; ++b)
    {
        auto& bank = d.banks[(size_t) b];
        bank.name = bankNames[b];
        bank.uniqueCount = environmentCount;
        for (int slot = 0; slot < 16; ++slot)
            bank.labels[(size_t) slot] = slot >= 1 && slot <= environmentCount ? slot - 1 : 0; // Off and Reserved never render
        bank.payload.assign ((size_t) environmentCount * 3 * 2 * length, 0.0f);
    }

    std::vector<Stereo> focalRooms ((size_t) environmentCount);

    // Each environment writes only its own slices: they are rendered on two threads.
    auto renderEnvironment = [&] (int e) {
        const Space& space = spaces[(size_t) e];
        const auto reflections = computeReflections (space, length + lowCutSettling);

        Stereo early = renderReflections (reflections, hrtf, HeadModel::measured, length + lowCutSettling, directOnset, nullptr, 0.0);
        early.scale (hrtfScale);
        early.resize (length);
        const int firstArrival = reflections.empty() ? 400 : (int) reflections.front().delay;
        // Faded over 25 ms, longer than a period of the small rooms' lowest modes: ended more
        // abruptly, those spread below the low cut again.
        fadeOut (early, length, 1200);
        removeSum (early, (int) directOnset + firstArrival, length);

        const double earlyEnergy = early.energy();
        Stereo diffuse = makeDiffuseTail (length, space.decaySeconds, (int) directOnset + firstArrival + 240, 960, 1200, space.seed);
        diffuse.scale (std::sqrt (space.diffuseShare * earlyEnergy / diffuse.energy()));

        // Send level: the reflections as they stand beside the direct sound at depth 0.5.
        Stereo atHalf = centreDirect;
        atHalf.add (early, 1.0);
        const double norm = std::sqrt (farEnergy() / atHalf.energy());

        for (int a = 0; a < 3; ++a)
        {
            Stereo wideMain = centreDirect;
            wideMain.scale (directScaleAtDepth (depthAnchors[a]));
            wideMain.add (early, 1.0);
            // As loud as the Wide impulse without a place at the same depth: a place changes
            // how near the source sounds, not how loud (at depth 0.5 that is every far focal
            // impulse's energy).
            wideMain.scale (std::sqrt (wideEnergy (depthAnchors[a]) / wideMain.energy()));

            Stereo wetOff = early;
            wetOff.scale (norm * sendScaleAtDepth (depthAnchors[a]));
            Stereo wetOn = early;
            wetOn.add (diffuse, 1.0);
            wetOn.scale (norm * sendScaleAtDepth (depthAnchors[a]));

            const Stereo* banks[3] { &wideMain, &wetOn, &wetOff };
            for (int b = 0; b < 3; ++b)
            {
                const size_t base = (size_t) ((e * 3 + a) * 2) * length;
                store (d.banks[(size_t) b].payload, base, banks[b]->left);
                store (d.banks[(size_t) b].payload, base + length, banks[b]->right);
            }
        }

        // The room as the focal modes hear it: the reflections through a head without pinnae
        // (the focal impulse brings its own); the direct sound joins them once they are cut
        // to the family's length.
        focalRooms[(size_t) e] = renderReflections (reflections, hrtf, HeadModel::spherical, length + lowCutSettling, 0.0, nullptr, 0.0);
    };

    {
        std::atomic<int> next { 0 };
        auto worker = [&] {
            for (int e = next++; e < environmentCount; e = next++)
                renderEnvironment (e);
        };
        std::thread helper (worker);
        worker();
        helper.join();
    }

    //============================================================================== family centres
    for (int s = 0; s < 16; ++s)
        d.familyMap[(size_t) s] = familyOfSlot[s];

    d.familyCentres.assign ((size_t) 8 * 3 * 2 * length, 0.0f);
    d.panResiduals.assign ((size_t) 3 * 4 * 2 * length, 0.0f);
    std::vector<std::vector<double>> residualSum ((size_t) 3 * 4 * 2, std::vector<double> ((size_t) length, 0.0));

    for (int g = 0; g < 8; ++g)
        for (int f = 0; f < 3; ++f)
        {
            const FamilyData& family = runtime.families[(size_t) f];
            // The far impulse at the centre, as the builder takes it at depths where the far family
            // alone is heard.
            const Stereo centre = measuredImpulse (family, 0.5);
            // A plain direct impulse, cut low like the rest, and the reflections; the focal
            // modes are the closer ones, their direct sound stands as at depth 0.25.
            Stereo room (length);
            room.left[0] = room.right[0] = directScaleAtDepth (0.25);
            lowCut (room);
            room.add (focalRooms[(size_t) representativeOfGroup[g]], 1.0);
            const int roomLength = length + 1 - farSupport[f];
            fadeOut (room, roomLength, 240);
            removeSum (room, 1, roomLength);

            Stereo kernel (length);
            kernel.left = convolveTruncated (firstSamples (centre.left, length), room.left, length);
            kernel.right = convolveTruncated (firstSamples (centre.right, length), room.right, length);
            const double scale = std::sqrt (farEnergy() / kernel.energy());
            kernel.scale (scale);
            room.scale (scale);

            const size_t base = (size_t) ((g * 3 + f) * 2) * length;
            store (d.familyCentres, base, kernel.left);
            store (d.familyCentres, base + length, kernel.right);

            // What the ratio of spectra misses at the anchors (wrap-around, truncation), taken
            // from the stored single-precision centre, averaged over the groups.
            std::vector<double> storedCentre[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                storedCentre[ch].resize ((size_t) length);
                for (int i = 0; i < length; ++i)
                    storedCentre[ch][(size_t) i] = d.familyCentres[base + (size_t) (ch * length + i)];
            }

            for (int a = 0; a < 4; ++a)
            {
                const Stereo atPan = measuredImpulse (family, 0.5 - residualAnchors[a]);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& p = ch == 0 ? atPan.left : atPan.right;
                    const auto& q = ch == 0 ? centre.left : centre.right;
                    const auto& r = ch == 0 ? room.left : room.right;
                    const auto truth = convolveTruncated (firstSamples (p, length), r, length);
                    const auto ratio = ratioKernel (storedCentre[ch], firstSamples (p, length), firstSamples (q, length));
                    auto& sum = residualSum[(size_t) ((f * 4 + a) * 2 + ch)];
                    for (int i = 0; i < length; ++i)
                        sum[(size_t) i] += (truth[(size_t) i] - ratio[(size_t) i]) / 8.0;
                }
            }
        }

    for (size_t k = 0; k < residualSum.size(); ++k)
        store (d.panResiduals, k * length, residualSum[k]);

    return d;
}
} // namespace modelgen
