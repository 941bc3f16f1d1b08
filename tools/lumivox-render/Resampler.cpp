#include "Resampler.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int zeroCrossings = 32;
constexpr int tableResolution = 512; // kernel points per input sample
constexpr double kaiserBeta = 9.0;

double besselI0 (double x)
{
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

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate)
{
    const double ratio = toRate / fromRate;
    const int inputLength = input.getNumSamples();
    const int outputLength = (int) std::ceil (inputLength * ratio);
    juce::AudioBuffer<float> output (input.getNumChannels(), outputLength);
    output.clear();

    // Cut-off as a fraction of the input's Nyquist; a little below it for the transition band.
    const double cutoff = juce::jmin (1.0, ratio) * 0.94;
    const double halfWidth = zeroCrossings / cutoff; // in input samples
    const int tableLength = (int) std::ceil (halfWidth * tableResolution) + 2;

    std::vector<float> kernel ((size_t) tableLength);
    const double i0Beta = besselI0 (kaiserBeta);
    for (int i = 0; i < tableLength; ++i)
    {
        const double t = (double) i / tableResolution;
        const double x = juce::MathConstants<double>::pi * cutoff * t;
        const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
        const double w = t >= halfWidth ? 0.0 : besselI0 (kaiserBeta * std::sqrt (1.0 - (t / halfWidth) * (t / halfWidth))) / i0Beta;
        kernel[(size_t) i] = (float) (cutoff * sinc * w);
    }

    const auto kernelAt = [&] (double distance)
    {
        const double position = std::abs (distance) * tableResolution;
        const int index = (int) position;
        if (index + 1 >= tableLength)
            return 0.0f;
        const auto fraction = (float) (position - index);
        return kernel[(size_t) index] + fraction * (kernel[(size_t) index + 1] - kernel[(size_t) index]);
    };

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const float* in = input.getReadPointer (channel);
        float* out = output.getWritePointer (channel);

        for (int n = 0; n < outputLength; ++n)
        {
            const double centre = n / ratio;
            const int first = juce::jmax (0, (int) std::ceil (centre - halfWidth));
            const int last = juce::jmin (inputLength - 1, (int) std::floor (centre + halfWidth));
            double sum = 0.0;
            for (int k = first; k <= last; ++k)
                sum += (double) in[k] * kernelAt (centre - k);
            out[n] = (float) sum;
        }
    }

    return output;
}
