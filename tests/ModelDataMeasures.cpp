/*
 * Measures stereo impulses and makes the test signals sent through them. Levels are sums of
 * squares turned into decibels, while delays, high-frequency energy and convolution go through
 * JUCE transforms zero-padded to a power of two. ImpulseSpectrum transforms an impulse once on a
 * fixed grid, so that band levels and the energy of a long signal through it become plain sums
 * over bins. The generators draw from a seeded engine and end in a common scaling step that
 * removes the mean and sets the RMS.
 */
#include "ModelDataMeasures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace modeldata
{
namespace
{
int orderFor (int n)
{
    // The smallest order, at least 1, whose power of two holds n: 192 gives 8 (256 points), and 1
    // still gives 1. n must not exceed 2^30, or the shift overflows.
    int order = 1;
    while ((1 << order) < n)
        ++order;
    return order;
}
} // namespace

double db (double energyRatio)
{
    // The floor keeps the logarithm finite: a ratio of zero reads -300 dB. The factor is 10
    // because the input is an energy ratio, so 0.25 gives about -6 dB.
    return 10.0 * std::log10 (std::max (energyRatio, 1.0e-30));
}

double channelEnergy (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    // The end is exclusive and a negative one means the whole buffer. Both ends are clamped, so
    // callers may pass a window that starts before sample 0 or runs past the last one.
    const int end = to < 0 ? b.getNumSamples() : std::min (to, b.getNumSamples());
    const float* x = b.getReadPointer (channel);
    double e = 0.0;
    for (int i = std::max (0, from); i < end; ++i)
        e += (double) x[i] * x[i];
    return e;
}

double totalEnergy (const juce::AudioBuffer<float>& b)
{
    return channelEnergy (b, 0) + channelEnergy (b, 1);
}

double ildDb (const juce::AudioBuffer<float>& b)
{
    // A silent right channel is replaced by the floor, which gives a very large positive figure
    // instead of a division by zero.
    return db (channelEnergy (b, 0) / std::max (channelEnergy (b, 1), 1.0e-30));
}

double correlationLag (const float* left, const float* right, int n, int maxLag, double belowHz)
{
    // Twice the length leaves room for the lags of either sign without wrapping onto each other:
    // 96 samples need 192 and so get a 256-point transform.
    const int order = orderFor (2 * n);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    using C = std::complex<float>;
    std::vector<C> l ((size_t) size), r ((size_t) size), ls ((size_t) size), rs ((size_t) size), x ((size_t) size), c ((size_t) size);
    std::copy (left, left + n, l.begin());
    std::copy (right, right + n, r.begin());
    fft.perform (l.data(), ls.data(), false);
    fft.perform (r.data(), rs.data(), false);

    for (int k = 0; k < size; ++k)
    {
        // Bins k and size - k stand for the same frequency and must get the same weight, or the
        // correlation would no longer be real. With belowHz at 1500 the weight is 1 up to 1200 Hz,
        // 0.5 at 1500 Hz and 0 from 1800 Hz.
        const double f = sampleRate * std::min (k, size - k) / size;
        // A gentle edge, so that the band limit itself does not ring into the lags.
        const double w = belowHz <= 0.0 ? 1.0 : (f <= 0.8 * belowHz ? 1.0 : (f >= 1.2 * belowHz ? 0.0 : 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (f - 0.8 * belowHz) / (0.4 * belowHz)))));
        // Conjugating the left spectrum makes the peak fall at a positive lag when the right
        // channel is the later one.
        x[(size_t) k] = std::conj (ls[(size_t) k]) * rs[(size_t) k] * (float) w;
    }
    fft.perform (x.data(), c.data(), true);

    // Negative lags sit at the end of the circular result: lag -3 of 256 points is read at index
    // 253.
    auto at = [&c, size] (int lag) { return (double) c[(size_t) ((lag + size) % size)].real(); };
    int best = -maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (at (lag) > at (best))
            best = lag;

    double offset = 0.0;
    // A parabola through the peak and its two neighbours gives the fraction of a sample. At either
    // end of the range one neighbour lies outside, so the whole lag is returned.
    if (best > -maxLag && best < maxLag)
    {
        // With values 1, 3, 2 the denominator is -3 and the offset 0.5 * (1 - 2) / -3 = 0.17,
        // towards the larger neighbour.
        const double a = at (best - 1), m = at (best), z = at (best + 1);
        const double denominator = a - 2.0 * m + z;
        if (denominator != 0.0)
            offset = 0.5 * (a - z) / denominator;
    }
    return best + offset;
}

double itdSamples (const juce::AudioBuffer<float>& b, double belowHz)
{
    // The window is 96 samples and the search covers 48 lags, 1 ms, to either side. A shorter
    // buffer shortens the window.
    const int window = std::min (b.getNumSamples(), (int) std::lround (0.002 * sampleRate));
    return correlationLag (b.getReadPointer (0), b.getReadPointer (1), window, 48, belowHz);
}

double energyAbove (const float* x, int n, double hz)
{
    const int order = orderFor (n);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    // The real-only transform works in place on interleaved real and imaginary parts, so it needs
    // twice as many floats as points.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    std::copy (x, x + n, data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);

    double e = 0.0;
    for (int k = 0; k <= size / 2; ++k)
    {
        const double f = sampleRate * k / size;
        if (f < hz)
            continue;
        const double p = (double) data[(size_t) (2 * k)] * data[(size_t) (2 * k)]
                       + (double) data[(size_t) (2 * k + 1)] * data[(size_t) (2 * k + 1)];
        // Bins between DC and the top one also stand for their negative-frequency twins and count
        // twice. Dividing by the size at the end then gives the same scale as a sum of squared
        // samples.
        e += (k == 0 || k == size / 2) ? p : 2.0 * p;
    }
    return e / size;
}

double directToReverberantDb (const juce::AudioBuffer<float>& b)
{
    // The peak is sought over both channels together, so one time limit splits the two of them.
    int peak = 0;
    float best = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (c, i)) > best)
            {
                best = std::abs (b.getSample (c, i));
                peak = i;
            }

    // 2.5 ms is 120 samples. The added 1 below includes the sample at the limit, since
    // channelEnergy stops before its end.
    const int end = peak + (int) std::lround (0.0025 * sampleRate);
    const double early = channelEnergy (b, 0, 0, end + 1) + channelEnergy (b, 1, 0, end + 1);
    const double rest = totalEnergy (b) - early;
    return db (early / std::max (rest, 1.0e-30));
}

juce::AudioBuffer<float> convolve (const std::vector<float>& signal, const juce::AudioBuffer<float>& impulse)
{
    // The full length of a linear convolution: 100 samples through 50 give 149. The transform is
    // at least that long, so the tail does not wrap onto the start.
    const int n = (int) signal.size() + impulse.getNumSamples() - 1;
    const int order = orderFor (n);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    using C = std::complex<float>;

    // The signal's spectrum is the same for both ears, so it is computed once, outside the channel
    // loop.
    std::vector<C> x ((size_t) size), xs ((size_t) size);
    std::copy (signal.begin(), signal.end(), x.begin());
    fft.perform (x.data(), xs.data(), false);

    juce::AudioBuffer<float> out (2, n);
    for (int c = 0; c < 2; ++c)
    {
        std::vector<C> h ((size_t) size), hs ((size_t) size), y ((size_t) size);
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            h[(size_t) i] = impulse.getSample (c, i);
        fft.perform (h.data(), hs.data(), false);
        for (int j = 0; j < size; ++j)
            hs[(size_t) j] *= xs[(size_t) j];
        fft.perform (hs.data(), y.data(), true);
        for (int i = 0; i < n; ++i)
            out.setSample (c, i, y[(size_t) i].real());
    }
    return out;
}

//==============================================================================
namespace
{
using SpectrumBins = std::vector<std::complex<float>>;

/** Forward transform of up to size / 2 real samples, zero-padded to ImpulseSpectrum::size;
    bins 0..size/2. */
SpectrumBins spectrumOf (const float* x, int n)
{
    static const juce::dsp::FFT fft (ImpulseSpectrum::order); // its tables take longer than a transform
    std::vector<float> data ((size_t) ImpulseSpectrum::size * 2, 0.0f);
    // Input beyond size / 2, which is 65536 samples, is cut off here; the callers assert the limit
    // in debug builds.
    std::copy (x, x + std::min (n, ImpulseSpectrum::size / 2), data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);
    SpectrumBins out ((size_t) ImpulseSpectrum::size / 2 + 1);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = { data[2 * k], data[2 * k + 1] };
    return out;
}

double binHz (int k)
{
    // The spacing is 48000 / 131072 = 0.366 Hz, so 1 kHz lies near bin 2731.
    return sampleRate * k / ImpulseSpectrum::size;
}
} // namespace

ImpulseSpectrum::ImpulseSpectrum (const juce::AudioBuffer<float>& impulse)
    : power ((size_t) size / 2 + 1, 0.0)
{
    jassert (impulse.getNumSamples() <= size / 2);
    for (int c = 0; c < 2; ++c)
    {
        const auto bins = spectrumOf (impulse.getReadPointer (c), impulse.getNumSamples());
        // The channels are added as powers, so opposite phases at the two ears do not cancel.
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) std::norm (bins[k]);

        // The sum in double precision: a float transform's DC bin rounds too coarsely to
        // compare small sums.
        double sum = 0.0;
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            sum += impulse.getSample (c, i);
        dc[c] = sum;
    }
}

double ImpulseSpectrum::bandDb (double loHz, double hiHz) const
{
    double sum = 0.0;
    int count = 0;
    // The lower edge is included and the upper one is not, so adjoining bands share no bin. A band
    // that holds no bin reads as the -300 dB floor.
    for (int k = 0; k < (int) power.size(); ++k)
        if (binHz (k) >= loHz && binHz (k) < hiHz)
        {
            sum += power[(size_t) k];
            ++count;
        }
    return db (sum / std::max (count, 1));
}

double ImpulseSpectrum::thirdOctaveDb (double centreHz) const
{
    // A sixth of an octave to each side, a factor of 1.122: the band round 1000 Hz runs from 891
    // to 1122 Hz.
    const double halfWidth = std::pow (2.0, 1.0 / 6.0);
    return bandDb (centreHz / halfWidth, centreHz * halfWidth);
}

double ImpulseSpectrum::convolvedEnergy (const std::vector<double>& signal) const
{
    // Parseval over the full circle of bins; the grid holds the whole linear convolution.
    double e = 0.0;
    // The signal's spectrum must have as many bins as power, as signalPower returns it. The first
    // and last bins have no mirrored twin and count once.
    for (size_t k = 0; k < power.size(); ++k)
        e += (k == 0 || k == power.size() - 1 ? 1.0 : 2.0) * signal[k] * power[k];
    return e / size;
}

std::vector<double> ImpulseSpectrum::signalPower (const std::vector<float>& signal)
{
    jassert ((int) signal.size() <= size / 2);
    const auto bins = spectrumOf (signal.data(), (int) signal.size());
    std::vector<double> p ((size_t) size / 2 + 1);
    // Left unscaled: convolvedEnergy divides by the size once for the product.
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = (double) std::norm (bins[k]);
    return p;
}

namespace
{
void scaleToRms (std::vector<double>& x, double rms)
{
    double mean = 0.0;
    for (double v : x)
        mean += v;
    // The mean goes first, so the RMS is that of the varying part. For 1 and 3 at RMS 0.1 the mean
    // is 2, the rest is -1 and 1, and the result is -0.1 and 0.1. The input must not be empty or
    // constant, or the gain is not finite.
    mean /= (double) x.size();
    double e = 0.0;
    for (auto& v : x)
    {
        v -= mean;
        e += v * v;
    }
    const double g = rms / std::sqrt (e / (double) x.size());
    for (auto& v : x)
        v *= g;
}

std::vector<float> toFloat (const std::vector<double>& x)
{
    return std::vector<float> (x.begin(), x.end());
}
} // namespace

std::vector<float> pinkNoise (int length, uint32_t seed, double rms)
{
    // Random phases and Rayleigh magnitudes on a 1/f power slope, every bin but DC.
    const int order = orderFor (length);
    const int size = 1 << order;
    std::mt19937 random (seed);
    std::normal_distribution<double> normal;
    using C = std::complex<float>;
    std::vector<C> bins ((size_t) size), out ((size_t) size);
    for (int k = 1; k <= size / 2; ++k)
    {
        // An amplitude of 1 / sqrt(k) gives a power of 1 / k. Bin 0 stays at zero.
        const double a = 1.0 / std::sqrt ((double) k);
        const double re = a * normal (random), im = k == size / 2 ? 0.0 : a * normal (random);
        bins[(size_t) k] = C ((float) re, (float) im);
        // The mirrored conjugate makes the inverse transform real; the top bin is its own mirror,
        // which is why its imaginary part is zero.
        if (k < size / 2)
            bins[(size_t) (size - k)] = std::conj (bins[(size_t) k]);
    }
    juce::dsp::FFT (order).perform (bins.data(), out.data(), true);

    // A length that is not a power of two takes the start of a longer noise, whose mean need not
    // be zero; scaleToRms removes it.
    std::vector<double> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = out[(size_t) i].real();
    scaleToRms (x, rms);
    return toFloat (x);
}

namespace
{
/** Two-pole resonance with unit gain at DC (a vocal tract's formants in cascade), or, with
    peakGain, unit gain at its centre. */
struct Resonance
{
    double b0 = 0.0, a1 = 0.0, a2 = 0.0, y1 = 0.0, y2 = 0.0;

    void tune (double hz, double bandwidthHz, bool peakGain = false)
    {
        // The pole radius comes from the bandwidth and stays below 1 for a positive one, which
        // keeps the filter stable: 80 Hz gives 0.9948. Tuning leaves y1 and y2 alone, so ringing
        // carries over into the next vowel.
        const double r = std::exp (-juce::MathConstants<double>::pi * bandwidthHz / sampleRate);
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        a1 = 2.0 * r * std::cos (w);
        a2 = -r * r;
        // b0 is the size of the denominator at the frequency where the gain is to be 1: at the
        // centre, or at DC.
        b0 = peakGain ? std::abs (std::complex<double> (1.0) - a1 * std::polar (1.0, -w) - a2 * std::polar (1.0, -2.0 * w))
                      : 1.0 - a1 - a2;
    }

    double process (double x)
    {
        const double y = b0 * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double energyOf (const std::vector<double>& x)
{
    double e = 0.0;
    for (double v : x)
        e += v * v;
    return e;
}
} // namespace

std::vector<float> speechLike (int length, uint32_t seed)
{
    constexpr double vowels[5][3] { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 }, { 530, 1840, 2480 }, { 570, 840, 2410 } };
    constexpr double bandwidths[3] { 80.0, 100.0, 130.0 };
    // 7680 voiced, 2400 hissed and 960 silent samples make a syllable of 11040, or 0.23 s.
    const int voiced = (int) (0.16 * sampleRate), hiss = (int) (0.05 * sampleRate), gap = (int) (0.02 * sampleRate);
    const int syllable = voiced + hiss + gap;
    constexpr double pi = juce::MathConstants<double>::pi;

    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    Resonance formants[3], sibilance;
    sibilance.tune (5500.0, 4000.0, true);
    std::vector<double> vowel ((size_t) length, 0.0), consonant ((size_t) length, 0.0);
    double phase = 0.0, lastFlow = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const int index = i / syllable, at = i % syllable;
        // Every fifth syllable is a pause between phrases.
        const bool pause = index % 5 == 4;
        const double t = i / sampleRate;

        if (at == 0)
            for (int f = 0; f < 3; ++f)
                formants[f].tune (vowels[(index * 3) % 5][f], bandwidths[f]);

        // Rosenberg glottal flow (open 40 %, closing 16 % of the period, then shut); the lips
        // radiate its derivative. The pitch falls through each syllable and drifts slowly.
        const double f0 = 115.0 + 25.0 * std::sin (2.0 * pi * 0.7 * t) + 30.0 * (1.0 - (double) at / syllable) + 8.0 * (index % 3);
        // The phase is accumulated instead of computed from the time, so the pulse stays
        // continuous while the pitch moves. At 120 Hz it grows by 0.0025 a sample, a period of 400
        // samples.
        phase += f0 / sampleRate;
        phase -= std::floor (phase);
        const double flow = phase < 0.4 ? 0.5 * (1.0 - std::cos (pi * phase / 0.4))
                                        : (phase < 0.56 ? std::cos (0.5 * pi * (phase - 0.4) / 0.16) : 0.0);
        double v = 0.0;
        if (! pause && at < voiced)
        {
            // The voice fades in and out over 960 samples: 480 samples into the syllable the
            // factor is 0.5.
            const double edge = 0.02 * sampleRate;
            v = std::min ({ 1.0, at / edge, (voiced - at) / edge }) * (flow - lastFlow);
        }
        // Kept up to date through pauses too, so the difference has no jump when the voice
        // returns.
        lastFlow = flow;
        // The filters also run on silence, which lets their ringing die away naturally.
        for (auto& r : formants)
            v = r.process (v);
        vowel[(size_t) i] = v;

        // Drawn for each sample, used or not, so the random sequence does not depend on where the
        // consonants fall.
        const double noise = uniform (random);
        double c = 0.0;
        if (! pause && at >= voiced && at < voiced + hiss)
            c = std::sin (pi * (at - voiced) / hiss) * noise;
        consonant[(size_t) i] = sibilance.process (c);
    }

    // Consonants some 13 dB below the vowels.
    const double g = std::sqrt (0.05 * energyOf (vowel) / std::max (energyOf (consonant), 1e-30));
    for (int i = 0; i < length; ++i)
        vowel[(size_t) i] += g * consonant[(size_t) i];
    // Taking out the mean here is what leaves the result without DC.
    scaleToRms (vowel, 0.1);
    return toFloat (vowel);
}
} // namespace modeldata
