/*
 * Turns a Space into two-ear impulse responses. computeReflections lists the echoes as delay,
 * direction and per-band gain relative to the direct sound, and renderReflections filters each
 * one, convolves it with the ear responses for its direction and sums the results. makeDiffuseTail
 * builds the late part separately from seeded noise. Both renderers low-cut what they return; a
 * caller that shortens a part afterwards uses fadeOut and then removeSum, since the fade brings
 * back a sum.
 */
#include "Rooms.h"

#include <algorithm>
#include <cmath>

namespace modelgen
{

namespace
{
constexpr double speedOfSound = 343.0;
// Air absorption in dB per metre at 20 degrees and 50 % humidity, per band.
constexpr double airDbPerMetre[bandCount] { 0.0005, 0.001, 0.002, 0.005, 0.01, 0.03, 0.1, 0.33 };

double distance (const double* a, const double* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt (dx * dx + dy * dy + dz * dz);
}

// path must be the distance from image to listener, or x, y, z is no unit vector. The gain covers
// only what the echo loses beyond the direct sound: with 2 m direct and a 4 m path, spreading
// halves it, the top band loses another 0.66 dB to air, and the delay is 2 / 343 s = 5.8 ms.
Reflection makeReflection (const Space& s, const double* image, double directPath, double path, const BandValues& surfaceGain)
{
    Reflection r;
    r.delay = (path - directPath) / speedOfSound * sampleRate;
    r.x = (image[0] - s.listener[0]) / path;
    r.y = (image[1] - s.listener[1]) / path;
    r.z = (image[2] - s.listener[2]) / path;
    for (int b = 0; b < bandCount; ++b)
        r.gain[(size_t) b] = surfaceGain[(size_t) b] * directPath / path
                           * std::pow (10.0, -airDbPerMetre[b] * (path - directPath) / 20.0);
    return r;
}

/** Absorption of one reflection path: a weighted sum of linear-phase band filters that add
    up to a pure delay of absorptionCentre samples when every gain is 1. */
constexpr int absorptionLength = 65;
constexpr int absorptionCentre = 32;

// Built once on first use and then shared. Each filter is the inverse transform of a real,
// symmetric weight curve, so it is symmetric about lag 0.
const std::vector<std::vector<double>>& bandFilters()
{
    static const std::vector<std::vector<double>> filters = [] {
        constexpr int n = 512;
        std::vector<std::vector<double>> out;
        for (int b = 0; b < bandCount; ++b)
        {
            std::vector<Complex> spectrum ((size_t) n);
            for (int k = 0; k <= n / 2; ++k)
            {
                // Overlapping raised-cosine bands an octave apart on a log axis: they sum to one.
                const double f = std::max (1.0, sampleRate * k / n);
                // Distance in octaves from band b's centre. Halfway between two centres both bands
                // weigh 0.5.
                const double d = std::log2 (f / bandCentres[0]) - b;
                double w = std::abs (d) >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos (pi * d));
                // The outer bands stay at full weight down to DC and up to Nyquist; without this
                // the weights would no longer sum to one there.
                if ((b == 0 && d < 0.0) || (b == bandCount - 1 && d > 0.0))
                    w = 1.0;
                spectrum[(size_t) k] = w;
                if (k > 0 && k < n / 2)
                    spectrum[(size_t) (n - k)] = w;
            }
            fft (spectrum, true);
            std::vector<double> taps ((size_t) absorptionLength);
            for (int i = 0; i < absorptionLength; ++i)
            {
                const int lag = i - absorptionCentre;
                // The window is 1 at lag 0, and the unwindowed bands sum to a unit impulse there,
                // so cutting to 65 taps keeps the sum a pure delay. Dividing by 33 rather than 32
                // keeps the end taps from being zero.
                const double window = 0.5 * (1.0 + std::cos (pi * lag / (absorptionCentre + 1)));
                // Negative lags sit at the end of the inverse transform: lag -32 is read from
                // index 480.
                taps[(size_t) i] = spectrum[(size_t) ((lag + n) % n)].real() * window;
            }
            out.push_back (std::move (taps));
        }
        return out;
    }();
    return filters;
}

std::vector<double> absorptionFilter (const BandValues& gain)
{
    std::vector<double> taps ((size_t) absorptionLength, 0.0);
    const auto& bands = bandFilters();
    for (int b = 0; b < bandCount; ++b)
        for (int i = 0; i < absorptionLength; ++i)
            taps[(size_t) i] += gain[(size_t) b] * bands[(size_t) b][(size_t) i];
    return taps;
}

// Both inputs must be non-empty, because the output length is computed in unsigned arithmetic.
std::vector<double> convolve (const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out (a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0.0)
            for (size_t j = 0; j < b.size(); ++j)
                out[i + j] += a[i] * b[j];
    return out;
}
} // namespace

double airAbsorptionDbPerMetre (int band)
{
    return airDbPerMetre[band];
}

double directDistance (const Space& space)
{
    return distance (space.source, space.listener);
}

std::vector<Reflection> computeReflections (const Space& s, double maxDelaySamples)
{
    std::vector<Reflection> out;
    const double directPath = directDistance (s);
    const double maxPath = directPath + maxDelaySamples / sampleRate * speedOfSound;

    // Amplitude factor per bounce, the root of the energy that is left: absorption 0.19 gives 0.9.
    BandValues beta[6];
    for (int w = 0; w < 6; ++w)
        for (int b = 0; b < bandCount; ++b)
            beta[w][(size_t) b] = std::sqrt (std::max (0.0, 1.0 - s.walls[w].absorption[(size_t) b]));

    // Images along an axis repeat every two room lengths. The extra 1 allows for the mirrored
    // image and the source's offset: a 50 m path in a 32 m room gives ceil (50 / 64) + 1 = 2.
    // Going beyond maxOrder is pointless, as |n| alone already counts that many bounces.
    int reach[3];
    for (int a = 0; a < 3; ++a)
        reach[a] = std::min (s.maxOrder, (int) std::ceil (maxPath / (2.0 * s.size[a])) + 1);

    // Visits every image of the source: n shifts it by whole double room lengths and p chooses the
    // mirrored copy, independently per axis.
    for (int nx = -reach[0]; nx <= reach[0]; ++nx)
        for (int px = 0; px < 2; ++px)
            for (int ny = -reach[1]; ny <= reach[1]; ++ny)
                for (int py = 0; py < 2; ++py)
                    for (int nz = -reach[2]; nz <= reach[2]; ++nz)
                        for (int pz = 0; pz < 2; ++pz)
                        {
                            const int n[3] { nx, ny, nz };
                            const int p[3] { px, py, pz };
                            int hits[6];
                            int order = 0;
                            double image[3];
                            bool blocked = false;

                            for (int a = 0; a < 3; ++a)
                            {
                                // For n = 0, p = 1 the image is at -source, with one bounce on the
                                // wall at 0. For n = 1, p = 1 it is at 2 x size - source, with one
                                // bounce on the far wall.
                                image[a] = (1 - 2 * p[a]) * s.source[a] + 2.0 * n[a] * s.size[a];
                                hits[2 * a] = std::abs (n[a] - p[a]);
                                hits[2 * a + 1] = std::abs (n[a]);
                                order += hits[2 * a] + hits[2 * a + 1];
                                blocked = blocked || (hits[2 * a] > 0 && s.walls[2 * a].open)
                                       || (hits[2 * a + 1] > 0 && s.walls[2 * a + 1].open);
                            }

                            // Order 0 is the direct sound itself, which is not a reflection.
                            if (order == 0 || order > s.maxOrder || blocked)
                                continue;

                            const double path = distance (image, s.listener);
                            if (path > maxPath)
                                continue;

                            BandValues g;
                            g.fill (1.0);
                            // pow (x, 0) is 1, so a wall the path misses leaves the gain alone
                            // even where its factor is 0.
                            for (int w = 0; w < 6; ++w)
                                for (int b = 0; b < bandCount; ++b)
                                    g[(size_t) b] *= std::pow (beta[w][(size_t) b], hits[w]);

                            out.push_back (makeReflection (s, image, directPath, path, g));
                        }

    // Scatterers standing round the listener at ear height (tree trunks).
    Noise random (s.seed * 7919 + 17);
    // Radius and angle are drawn before any candidate is skipped, so changing the delay limit does
    // not move the other scatterers.
    for (int i = 0; i < s.scatterers; ++i)
    {
        const double r0 = 2.0;
        // Drawing the squared radius evenly spreads the scatterers evenly over the ring's area.
        // With scatterRadius = 14, a draw of 0.5 gives sqrt (0.5 x 192 + 4) = 10 m. scatterRadius
        // must be at least r0.
        const double radius = std::sqrt (random.uniform() * (s.scatterRadius * s.scatterRadius - r0 * r0) + r0 * r0);
        const double angle = 2.0 * pi * random.uniform();
        const double pos[3] { s.listener[0] + radius * std::cos (angle), s.listener[1] + radius * std::sin (angle), s.listener[2] };
        const double toSource = distance (pos, s.source);
        const double path = radius + toSource;
        // A scatterer almost on top of the source would get a huge gain from the division by
        // toSource below.
        if (path > maxPath || toSource < 0.5)
            continue;

        // Sound spreads afresh from the scatterer, so the loss is 1 / (radius x toSource).
        // makeReflection divides by path, hence the factor path here: legs of 4 m and 5 m give 9 /
        // 20, which ends as directPath / 20.
        BandValues g;
        for (int b = 0; b < bandCount; ++b)
            g[(size_t) b] = s.scattererReflectance[(size_t) b] * path / (radius * toSource);

        // The reflection arrives from the scatterer, not from an image behind it.
        const double image[3] { s.listener[0] + (pos[0] - s.listener[0]) * path / radius,
                                s.listener[1] + (pos[1] - s.listener[1]) * path / radius,
                                s.listener[2] };
        // The image lies exactly path metres from the listener, as makeReflection needs for a unit
        // direction.
        out.push_back (makeReflection (s, image, directPath, path, g));
    }

    std::sort (out.begin(), out.end(), [] (const Reflection& a, const Reflection& b) { return a.delay < b.delay; });
    return out;
}

void Stereo::scale (double g)
{
    for (auto& v : left)
        v *= g;
    for (auto& v : right)
        v *= g;
}

// Adds over the shorter of the two lengths: this response never grows, and any excess of the other
// is ignored.
void Stereo::add (const Stereo& other, double g)
{
    const size_t n = std::min (left.size(), other.left.size());
    for (size_t i = 0; i < n; ++i)
    {
        left[i] += g * other.left[i];
        right[i] += g * other.right[i];
    }
}

void lowCut (Stereo& s)
{
    highPass (s.left, roomLowCutHz, roomLowCutOrder);
    highPass (s.right, roomLowCutHz, roomLowCutOrder);
}

void removeSum (Stereo& s, int from, int to)
{
    removeSum (s.left, from, to);
    removeSum (s.right, from, to);
}

void Stereo::resize (int length)
{
    left.resize ((size_t) length, 0.0);
    right.resize ((size_t) length, 0.0);
}

Stereo renderReflections (const std::vector<Reflection>& reflections, const HrtfSet& hrtf, HeadModel model,
                          int length, double baseDelay, double (*weightOf) (const Reflection&, double), double weightArgument)
{
    Stereo out (length);

    for (const auto& r : reflections)
    {
        const double weight = weightOf != nullptr ? weightOf (r, weightArgument) : 1.0;
        // Skips echoes that carry no weight or begin past the end before the costly filtering.
        if (weight == 0.0 || baseDelay + r.delay >= (double) length)
            continue;

        // Directions are quantised to the measured set's azimuth steps so that responses can be shared.
        const double step = HrtfSet::stepDegrees * pi / 180.0;
        const int azKey = (int) std::lround (std::atan2 (r.y, r.x) / step);
        // The clamp keeps asin defined when rounding pushes r.z slightly past 1.
        const int elKey = (int) std::lround (std::asin (std::clamp (r.z, -1.0, 1.0)) / step);
        const auto& ears = hrtf.quantised (azKey, elKey, model == HeadModel::spherical);

        // The absorption filter is linear-phase: place it half its length earlier.
        const auto absorb = absorptionFilter (r.gain);
        const double at = baseDelay + r.delay - absorptionCentre;
        addDelayed (out.left, convolve (absorb, ears.left), at + ears.delayLeft, weight);
        addDelayed (out.right, convolve (absorb, ears.right), at + ears.delayRight, weight);
    }

    // The filter is linear, so one pass over the sum does the work of filtering each echo.
    lowCut (out);
    return out;
}

Stereo makeDiffuseTail (int length, const BandValues& decaySeconds, int onset, int fadeIn, int fadeOutLength, uint64_t seed)
{
    Stereo out (length);
    int n = 1;
    // Rounds the transform size up to a power of two: 4096 stays, 24000 becomes 32768.
    while (n < length)
        n <<= 1;

    for (int ear = 0; ear < 2; ++ear)
    {
        // A seed of its own for each ear makes the two noises differ.
        Noise noise (seed * 31 + (uint64_t) ear);
        std::vector<Complex> spectrum ((size_t) n);
        for (auto& v : spectrum)
            v = noise.normal();
        fft (spectrum, false);

        auto& dst = ear == 0 ? out.left : out.right;

        for (int b = 0; b < bandCount; ++b)
        {
            // Overlapping bands on a log axis whose weights sum to one.
            std::vector<Complex> band ((size_t) n);
            for (int k = 0; k <= n / 2; ++k)
            {
                const double f = std::max (1.0, sampleRate * k / n);
                const double position = std::log2 (f / bandCentres[0]);
                double w;
                if (b == 0)
                    w = position <= 0.0 ? 1.0 : (position >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos (pi * position)));
                else
                {
                    const double d = position - b;
                    w = (b == bandCount - 1 && d >= 0.0) ? 1.0
                                                         : (std::abs (d) >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos (pi * d)));
                }
                band[(size_t) k] = spectrum[(size_t) k] * w;
                // The conjugate mirror makes the inverse transform real. DC and Nyquist have no
                // partner.
                if (k > 0 && k < n / 2)
                    band[(size_t) (n - k)] = std::conj (band[(size_t) k]);
            }
            fft (band, true);

            // ln (1000) stands for 60 dB: after decaySeconds the envelope has fallen to a
            // thousandth.
            const double decayPerSample = std::log (1000.0) / (decaySeconds[(size_t) b] * sampleRate);
            for (int i = onset; i < length; ++i)
                dst[(size_t) i] += band[(size_t) i].real() * std::exp (-decayPerSample * (i - onset));
        }

        // A fadeIn of 0 is allowed: the loop then ends at onset, and the division is not reached.
        for (int i = 0; i < onset + fadeIn && i < length; ++i)
            dst[(size_t) i] *= i < onset ? 0.0 : 0.5 * (1.0 - std::cos (pi * (i - onset) / fadeIn));

        // The lowest band reaches down to DC, where a few seconds of noise have a mean. Cut
        // after the fade-in, which would otherwise spread the band above the cut back below it.
        highPass (dst, roomLowCutHz, roomLowCutOrder);

        // A fade longer than the response starts part-way down its curve, because the first index
        // is clamped to 0.
        for (int i = std::max (0, length - fadeOutLength); i < length; ++i)
            dst[(size_t) i] *= 0.5 * (1.0 + std::cos (pi * (i - (length - fadeOutLength)) / fadeOutLength));
        // Comes last, since the fade-out changes the sum.
        removeSum (dst, onset, length);
    }

    return out;
}

// The buffers keep their size. With length 1000 and fadeLength 100, sample 900 keeps weight 1, 950
// gets 0.5, and from 1000 on it is 0. A fadeLength of 0 cuts hard at length without dividing by
// zero.
void fadeOut (Stereo& s, int length, int fadeLength)
{
    for (int i = 0; i < s.length(); ++i)
    {
        double w = 1.0;
        if (i >= length)
            w = 0.0;
        else if (i >= length - fadeLength)
            w = 0.5 * (1.0 + std::cos (pi * (i - (length - fadeLength)) / fadeLength));
        s.left[(size_t) i] *= w;
        s.right[(size_t) i] *= w;
    }
}

} // namespace modelgen
