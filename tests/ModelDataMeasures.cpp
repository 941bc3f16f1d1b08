#include "ModelDataMeasures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace modeldata
{
namespace
{
int orderFor (int n)
{
    int order = 1;
    while ((1 << order) < n)
        ++order;
    return order;
}
} // namespace

double db (double energyRatio)
{
    return 10.0 * std::log10 (std::max (energyRatio, 1.0e-30));
}

double channelEnergy (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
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
    return db (channelEnergy (b, 0) / std::max (channelEnergy (b, 1), 1.0e-30));
}

double correlationLag (const float* left, const float* right, int n, int maxLag, double belowHz)
{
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
        const double f = sampleRate * std::min (k, size - k) / size;
        // A gentle edge, so that the band limit itself does not ring into the lags.
        const double w = belowHz <= 0.0 ? 1.0 : (f <= 0.8 * belowHz ? 1.0 : (f >= 1.2 * belowHz ? 0.0 : 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (f - 0.8 * belowHz) / (0.4 * belowHz)))));
        x[(size_t) k] = std::conj (ls[(size_t) k]) * rs[(size_t) k] * (float) w;
    }
    fft.perform (x.data(), c.data(), true);

    auto at = [&c, size] (int lag) { return (double) c[(size_t) ((lag + size) % size)].real(); };
    int best = -maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (at (lag) > at (best))
            best = lag;

    double offset = 0.0;
    if (best > -maxLag && best < maxLag)
    {
        const double a = at (best - 1), m = at (best), z = at (best + 1);
        const double denominator = a - 2.0 * m + z;
        if (denominator != 0.0)
            offset = 0.5 * (a - z) / denominator;
    }
    return best + offset;
}

double itdSamples (const juce::AudioBuffer<float>& b, double belowHz)
{
    const int window = std::min (b.getNumSamples(), (int) std::lround (0.002 * sampleRate));
    return correlationLag (b.getReadPointer (0), b.getReadPointer (1), window, 48, belowHz);
}

double energyAbove (const float* x, int n, double hz)
{
    const int order = orderFor (n);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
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
        e += (k == 0 || k == size / 2) ? p : 2.0 * p;
    }
    return e / size;
}

double directToReverberantDb (const juce::AudioBuffer<float>& b)
{
    int peak = 0;
    float best = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (c, i)) > best)
            {
                best = std::abs (b.getSample (c, i));
                peak = i;
            }

    const int end = peak + (int) std::lround (0.0025 * sampleRate);
    const double early = channelEnergy (b, 0, 0, end + 1) + channelEnergy (b, 1, 0, end + 1);
    const double rest = totalEnergy (b) - early;
    return db (early / std::max (rest, 1.0e-30));
}

juce::AudioBuffer<float> convolve (const std::vector<float>& signal, const juce::AudioBuffer<float>& impulse)
{
    const int n = (int) signal.size() + impulse.getNumSamples() - 1;
    const int order = orderFor (n);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    using C = std::complex<float>;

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
} // namespace modeldata
