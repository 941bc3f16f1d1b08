/*
 * Computes each output sample as a weighted sum of the input samples around its time. The
 * constructor tabulates one half of the symmetric kernel, and reading interpolates in that table.
 * Input is pulled on demand into a sliding window, whose start index and size tell which samples
 * are held, so output can only be read forwards.
 */
#include "Resampler.h"

#include <cmath>

namespace
{
constexpr int zeroCrossings = 32;
constexpr int tableResolution = 512; // kernel points per input sample
constexpr double kaiserBeta = 9.0;
constexpr int pullChunk = 4096; // input samples read at a time

double besselI0 (double x)
{
    // Sums the power series, deriving each term from the one before: for x = 2 they are 1, 1, 0.25
    // and so on. It stops once a term is too small to change the sum.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}
} // namespace

Resampler::Resampler (double fromRate, double toRate, juce::int64 inputLength, Source s)
    : ratio (toRate / fromRate), inputSamples (inputLength), source (std::move (s))
{
    // Rounded up: 1000 samples from 48 to 44.1 kHz give 918.75, so 919, the last one at input time
    // 999.2.
    outputSamples = (juce::int64) std::ceil ((double) inputLength * ratio);

    // Cut-off as a fraction of the input's Nyquist; a little below it for the transition band.
    const double cutoff = juce::jmin (1.0, ratio) * 0.94;
    // From 48 to 44.1 kHz the cut-off is about 0.864 and the half width about 37.05 input samples.
    halfWidth = zeroCrossings / cutoff; // in input samples
    const int tableLength = (int) std::ceil (halfWidth * tableResolution) + 2;

    kernel.resize ((size_t) tableLength);
    const double i0Beta = besselI0 (kaiserBeta);
    for (int i = 0; i < tableLength; ++i)
    {
        const double t = (double) i / tableResolution;
        const double x = juce::MathConstants<double>::pi * cutoff * t;
        const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
        // The test also keeps the square root's argument from going negative in the last entries.
        const double w = t >= halfWidth ? 0.0 : besselI0 (kaiserBeta * std::sqrt (1.0 - (t / halfWidth) * (t / halfWidth))) / i0Beta;
        // The cut-off factor keeps the gain near one at low frequencies, since a wider kernel sums
        // more samples.
        kernel[(size_t) i] = (float) (cutoff * sinc * w);
    }
}

float Resampler::kernelAt (double distance) const noexcept
{
    const double position = std::abs (distance) * tableResolution;
    const auto index = (size_t) position;
    if (index + 1 >= kernel.size())
        return 0.0f;
    const auto fraction = (float) (position - (double) index);
    return kernel[index] + fraction * (kernel[index + 1] - kernel[index]);
}

void Resampler::pullUpTo (juce::int64 lastNeeded)
{
    auto pulled = windowStart + (juce::int64) window.size();
    while (pulled <= lastNeeded)
    {
        const auto count = (int) juce::jmin ((juce::int64) pullChunk, inputSamples - pulled);
        if (count <= 0)
            return;
        window.resize (window.size() + (size_t) count);
        // The pointer is taken after the resize, which may move the storage.
        source (window.data() + window.size() - (size_t) count, count);
        pulled += count;
    }
}

void Resampler::read (float* destination, int numSamples)
{
    for (int i = 0; i < numSamples; ++i, ++nextOutput)
    {
        if (nextOutput >= outputSamples)
        {
            destination[i] = 0.0f;
            continue;
        }

        // Derived from the output index, so rounding does not build up. From 48 to 44.1 kHz,
        // output 441 lies at input 480 and uses samples 443 to 517.
        const double centre = (double) nextOutput / ratio;
        const auto first = juce::jmax ((juce::int64) 0, (juce::int64) std::ceil (centre - halfWidth));
        const auto last = juce::jmin (inputSamples - 1, (juce::int64) std::floor (centre + halfWidth));
        pullUpTo (last);

        // Samples no later output reaches are let go a chunk at a time.
        if (first - windowStart >= pullChunk)
        {
            const auto drop = juce::jmin ((size_t) (first - windowStart), window.size());
            window.erase (window.begin(), window.begin() + (std::ptrdiff_t) drop);
            // Must advance by exactly what was erased, or the indices below would point at the
            // wrong samples.
            windowStart += (juce::int64) drop;
        }

        double sum = 0.0;
        for (auto k = first; k <= last; ++k)
            sum += (double) window[(size_t) (k - windowStart)] * kernelAt (centre - (double) k);
        destination[i] = (float) sum;
    }
}
