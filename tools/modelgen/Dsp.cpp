/*
 * Provides transforms, fractional delays, filtering, spectral smoothing and repeatable noise on
 * double-precision samples. The FFT carries the minimum-phase design, which goes from log
 * magnitude to cepstrum, back to a spectrum and then to time. Band gains and smoothed dB curves
 * use the same layout of bins from 0 to half the transform. Only Noise keeps state between calls,
 * so the order of draws decides its values.
 */
#include "Dsp.h"

#include <algorithm>
#include <cmath>

namespace modelgen
{
const double bandCentres[bandCount] { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

void fft (std::vector<Complex>& a, bool inverse)
{
    const size_t n = a.size();

    // Puts the input in bit-reversed order, with j counting as the mirror of i. Swapping only when
    // i < j exchanges each pair once; otherwise the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = 2.0 * pi / (double) len * (inverse ? 1.0 : -1.0);
        const Complex step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            // Restarting the twiddle at 1 for each block keeps rounding errors from building up
            // beyond len / 2 multiplications.
            Complex w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }

    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

std::vector<double> minimumPhase (const std::vector<double>& magnitude, int outLength)
{
    return minimumPhase (magnitude, outLength, {});
}

// Works through the cepstrum: the log magnitude is transformed, folded to its causal half,
// transformed back and exponentiated. The magnitude needs a power of two plus one bins, for
// example 513 for a 1024-point transform. A non-empty delayPerBin is read up to bin half - 1.
std::vector<double> minimumPhase (const std::vector<double>& magnitude, int outLength, const std::vector<double>& delayPerBin)
{
    const int half = (int) magnitude.size() - 1;
    const int n = 2 * half;
    std::vector<Complex> c ((size_t) n);

    for (int k = 0; k <= half; ++k)
    {
        // The floor of 1e-9, or -180 dB, keeps the logarithm finite for empty bins.
        const double logMag = std::log (std::max (magnitude[(size_t) k], 1.0e-9));
        c[(size_t) k] = logMag;
        if (k > 0 && k < half)
            c[(size_t) (n - k)] = logMag;
    }

    fft (c, true);

    // Fold the real cepstrum onto positive quefrencies: the causal, minimum-phase log spectrum.
    for (int k = 1; k < half; ++k)
    {
        c[(size_t) k] = 2.0 * c[(size_t) k].real();
        c[(size_t) (n - k)] = 0.0;
    }
    // Index 0 and index half are their own mirror images, so they keep their single weight while
    // the others are doubled.
    c[0] = c[0].real();
    c[(size_t) half] = c[(size_t) half].real();

    fft (c, false);
    for (auto& x : c)
        x = std::exp (x);

    if (! delayPerBin.empty())
        for (int k = 1; k < half; ++k)
        {
            // A delay of d samples turns bin k by -2 pi k d / n. The upper half gets the conjugate
            // so that the impulse stays real, and the two end bins are not turned.
            const Complex shift = std::polar (1.0, -2.0 * pi * k / n * delayPerBin[(size_t) k]);
            c[(size_t) k] *= shift;
            c[(size_t) (n - k)] = std::conj (c[(size_t) k]);
        }

    fft (c, true);

    std::vector<double> out ((size_t) outLength, 0.0);
    // The last quarter is faded with a half cosine so that truncation leaves no step. For
    // outLength 256 the fade starts at sample 192 with weight 1 and falls close to 0 at sample
    // 255.
    const int fade = std::max (1, outLength / 4);

    for (int i = 0; i < outLength && i < n; ++i)
    {
        double w = 1.0;
        if (i >= outLength - fade)
            w = 0.5 * (1.0 + std::cos (pi * (double) (i - (outLength - fade)) / (double) fade));
        out[(size_t) i] = c[(size_t) i].real() * w;
    }

    return out;
}

namespace
{
constexpr int sincBefore = 23;
constexpr int sincAfter = 24;

double blackman (double x) // x in [-1, 1]
{
    const double t = 0.5 * (x + 1.0);
    return 0.42 - 0.5 * std::cos (2.0 * pi * t) + 0.08 * std::cos (4.0 * pi * t);
}
} // namespace

void addDelayed (double* dst, int dstLength, const double* src, int srcLength, double delay, double gain)
{
    // Floor rather than truncation keeps frac in [0, 1) for negative delays too: -1.25 becomes
    // base -2 and frac 0.75.
    const double whole = std::floor (delay);
    const double frac = delay - whole;
    const int base = (int) whole;

    // Whole delays are copied directly, because the sinc below would divide zero by zero at j = 0.
    if (frac < 1.0e-9)
    {
        for (int i = 0; i < srcLength; ++i)
        {
            const int at = base + i;
            if (at >= 0 && at < dstLength)
                dst[at] += gain * src[i];
        }
        return;
    }

    double kernel[sincBefore + sincAfter + 1];
    for (int j = -sincBefore; j <= sincAfter; ++j)
    {
        const double x = (double) j - frac;
        const double sinc = std::sin (pi * x) / (pi * x);
        // x stays within -24 and 24, so dividing by 25 keeps the window argument inside [-1, 1].
        kernel[j + sincBefore] = sinc * blackman (x / (double) (sincAfter + 1));
    }

    for (int i = 0; i < srcLength; ++i)
    {
        const double v = gain * src[i];
        if (v == 0.0)
            continue;
        for (int j = -sincBefore; j <= sincAfter; ++j)
        {
            // The kernel reaches 23 samples ahead of the delayed position, and whatever falls
            // outside dst is dropped.
            const int at = base + i + j;
            if (at >= 0 && at < dstLength)
                dst[at] += v * kernel[j + sincBefore];
        }
    }
}

void addDelayed (std::vector<double>& dst, const std::vector<double>& src, double delay, double gain)
{
    addDelayed (dst.data(), (int) dst.size(), src.data(), (int) src.size(), delay, gain);
}

void highPass (std::vector<double>& x, double cornerHz, int order)
{
    const double w0 = 2.0 * pi * cornerHz / sampleRate;
    const double cw = std::cos (w0);
    for (int k = 1; k <= order / 2; ++k)
    {
        // Each section takes its Q from one Butterworth pole pair; order 4 gives about 1.307 and
        // 0.541.
        const double q = 1.0 / (2.0 * std::sin ((2 * k - 1) * pi / (2.0 * order)));
        const double alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        // The three numerator coefficients add up to zero, so each section blocks a constant
        // completely.
        const double b0 = 0.5 * (1.0 + cw) / a0, b1 = -(1.0 + cw) / a0, b2 = b0;
        const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;

        double s1 = 0.0, s2 = 0.0; // transposed direct form II
        for (auto& v : x)
        {
            const double in = v;
            const double out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b2 * in - a2 * out;
            v = out;
        }
    }
}

void removeSum (std::vector<double>& x, int from, int to)
{
    from = std::max (from, 0);
    to = std::min (to, (int) x.size());
    if (to - from < 3)
        return;

    // The sum covers the whole signal, although the correction is confined to the given range.
    double sum = 0.0;
    for (double v : x)
        sum += v;

    std::vector<double> bump ((size_t) (to - from));
    double bumpSum = 0.0;
    for (int i = from; i < to; ++i)
    {
        // The offsets of 1 keep the bump above zero at both ends. Three samples give 0.5, 1, 0.5,
        // so a sum of 4 is removed as 1, 2, 1.
        bump[(size_t) (i - from)] = 0.5 * (1.0 - std::cos (2.0 * pi * (i - from + 1) / (to - from + 1)));
        bumpSum += bump[(size_t) (i - from)];
    }
    for (int i = from; i < to; ++i)
        x[(size_t) i] -= sum / bumpSum * bump[(size_t) (i - from)];
}

std::vector<double> smoothDb (const std::vector<double>& db, double octaveFraction)
{
    const int bins = (int) db.size();
    std::vector<double> out ((size_t) bins);
    // Half the fraction lies on each side of the bin. For a third of an octave the ratio is about
    // 1.122, so bin 100 averages bins 89 to 113, while bin 0 averages only itself.
    const double ratio = std::pow (2.0, 0.5 * octaveFraction);

    for (int k = 0; k < bins; ++k)
    {
        const int lo = std::max (0, (int) std::floor ((double) k / ratio));
        const int hi = std::min (bins - 1, (int) std::ceil ((double) k * ratio));
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j)
            sum += db[(size_t) j];
        out[(size_t) k] = sum / (double) (hi - lo + 1);
    }

    return out;
}

std::vector<double> bandGainsToBins (const double (&gains)[bandCount], int binCount)
{
    std::vector<double> out ((size_t) binCount);
    const double nyquist = 0.5 * sampleRate;

    for (int k = 0; k < binCount; ++k)
    {
        // Bin 0 is raised to 1 Hz, and bins outside the band centres hold the nearest end gain.
        // binCount has to be at least 2 for the division.
        const double f = std::max (1.0, nyquist * (double) k / (double) (binCount - 1));
        double db;
        if (f <= bandCentres[0])
            db = 20.0 * std::log10 (gains[0]);
        else if (f >= bandCentres[bandCount - 1])
            db = 20.0 * std::log10 (gains[bandCount - 1]);
        else
        {
            int b = 0;
            while (f > bandCentres[b + 1])
                ++b;
            // Between 2000 and 4000 Hz, 3000 Hz gives t of about 0.585; gains 1 and 0.5 then yield
            // about -3.5 dB, or 0.667.
            const double t = std::log (f / bandCentres[b]) / std::log (bandCentres[b + 1] / bandCentres[b]);
            db = (1.0 - t) * 20.0 * std::log10 (gains[b]) + t * 20.0 * std::log10 (gains[b + 1]);
        }
        out[(size_t) k] = std::pow (10.0, db / 20.0);
    }

    return out;
}

double Noise::uniform()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Takes the top 53 bits and divides by 2^53. The added half keeps the result above zero, which
    // the logarithm in normal() relies on.
    return ((double) (state >> 11) + 0.5) / 9007199254740992.0;
}

double Noise::normal()
{
    // Each pair of uniform draws yields two normal values, the second held for the next call.
    // Adding or removing a draw shifts the values that follow for the same seed.
    if (hasSpare)
    {
        hasSpare = false;
        return spare;
    }
    const double u = uniform();
    const double v = uniform();
    const double r = std::sqrt (-2.0 * std::log (u));
    spare = r * std::sin (2.0 * pi * v);
    hasSpare = true;
    return r * std::cos (2.0 * pi * v);
}

double energy (const double* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += x[i] * x[i];
    return e;
}

double energy (const std::vector<double>& x)
{
    return energy (x.data(), (int) x.size());
}
} // namespace modelgen
