/*
 * Builds the stereo impulse responses for one setting of pan, depth, focal and environment.
 * makeSpatialKernels chooses where the main kernel comes from and adds a separate environment
 * kernel on request. When a focal and an environment are both active, makeAdaptedFocalKernel
 * reshapes the environment's stored centre response by the ratio between the focal impulse at the
 * wanted pan and at centre, then adds an interpolated residual. Nothing is kept between calls, and
 * each call allocates its buffers.
 */
#include "models/SpatialKernelBuilder.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>

namespace
{
constexpr int fftOrder = 13;
constexpr int fftSize = 1 << fftOrder;

// Two anchor indices and the share t of the upper one. At an end or an exact hit both indices are
// equal and t is 0.
struct ResidualWeights
{
    int lo = 0, hi = 0;
    float t = 0.0f;
};

ResidualWeights residualWeightsFor (float pan, const std::array<float, 4>& anchors) noexcept
{
    // The distance from centre, so pan 0.2 and 0.8 both give 0.3 and share their weights. Pans
    // outside 0 to 1 count as the nearer edge, 0.5.
    float r = pan < 0.0f ? 0.5f : std::abs (juce::jmin (pan, 1.0f) - 0.5f);
    // The anchors must ascend, both for this clamp and for the search below.
    r = juce::jlimit (anchors.front(), anchors.back(), r);

    int k = 0;
    while (k < 4 && anchors[(size_t) k] < r)
        ++k;

    if (k == 0)
        return { 0, 0, 0.0f };
    if (k == 4)
        return { 3, 3, 0.0f };
    if (anchors[(size_t) k] == r)
        return { k, k, 0.0f };
    // With anchors 0, 0.1, 0.3 and 0.5, for instance, r = 0.2 stops at k = 2 and gives { 1, 2, 0.5
    // }. Here r lies strictly between its two anchors, so the divisor is not zero.
    return { k - 1, k, (r - anchors[(size_t) (k - 1)]) / (anchors[(size_t) k] - anchors[(size_t) (k - 1)]) };
}

} // namespace

juce::AudioBuffer<float> makeAdaptedFocalKernel (const VeyraFocalModel& focalModel,
                                                 const VeyraEnvironmentModel& environmentModel,
                                                 int focal, float pan, float depth, int environment)
{
    const int K = environmentModel.impulseLength;
    // The early returns hand this buffer back silent, so it needs a valid length even for a bad K:
    // 0 gives one sample, 20000 gives 8192.
    juce::AudioBuffer<float> result (2, juce::jmax (1, juce::jmin (K, fftSize)));
    result.clear();

    if (focal < 1 || focal > 3 || environment < 0 || environment > 15)
        return result;

    const auto A = focalModel.makeImpulse ((VeyraFocalModel::Focal) focal, pan, depth);
    const auto B = focalModel.makeImpulse ((VeyraFocalModel::Focal) focal, 0.5f, depth);

    // K must fit the transform, because the loops below write K samples into vectors of fftSize.
    if (! environmentModel.ready || A.getNumChannels() != 2 || B.getNumChannels() != 2 || K <= 0 || K > fftSize)
        return result;

    const int q = focal - 1;
    const int group = environmentModel.familyMap[(size_t) environment];
    const auto weights = residualWeightsFor (pan, environmentModel.residualAnchors);
    // Blocks of K samples ordered by group, focal, then channel: group 1, q 2, channel 1 starts at
    // 11 * K.
    const auto centreAt = [&] (int channel) { return environmentModel.familyCentres.data() + (size_t) ((group * 3 + q) * 2 + channel) * (size_t) K; };
    // Ordered by focal, anchor, then channel, with no group: environments share these residuals.
    const auto residualAt = [&] (int anchor, int channel) { return environmentModel.panResiduals.data() + (size_t) ((q * 4 + anchor) * 2 + channel) * (size_t) K; };

    using Complex = std::complex<float>;
    std::vector<Complex> inputE (fftSize), inputP (fftSize), inputQ (fftSize);
    std::vector<Complex> spectrumE (fftSize), spectrumP (fftSize), spectrumQ (fftSize);
    std::vector<Complex> product (fftSize), inverse (fftSize);

    const juce::dsp::FFT fft (fftOrder);

    // Compared with a squared magnitude, so it cuts off bins whose magnitude is below about
    // 1.08e-19.
    const float smallestNormal = 1.17549435e-38f;

    for (int c = 0; c < 2; ++c)
    {
        std::fill (inputE.begin(), inputE.end(), Complex {});
        std::fill (inputP.begin(), inputP.end(), Complex {});
        std::fill (inputQ.begin(), inputQ.end(), Complex {});

        const auto* centre = centreAt (c);
        for (int i = 0; i < K; ++i)
            inputE[(size_t) i] = Complex (centre[i], 0.0f);
        // A shorter impulse is padded with zeros and a longer one is cut at K.
        for (int i = 0, n = juce::jmin (A.getNumSamples(), K); i < n; ++i)
            inputP[(size_t) i] = Complex (A.getSample (c, i), 0.0f);
        for (int i = 0, n = juce::jmin (B.getNumSamples(), K); i < n; ++i)
            inputQ[(size_t) i] = Complex (B.getSample (c, i), 0.0f);

        fft.perform (inputE.data(), spectrumE.data(), false);
        fft.perform (inputP.data(), spectrumP.data(), false);
        fft.perform (inputQ.data(), spectrumQ.data(), false);

        for (size_t j = 0; j < (size_t) fftSize; ++j)
        {
            const auto& qj = spectrumQ[j];
            // A near-zero divisor would blow the bin up, so that bin is silenced. A NaN skips the
            // test and carries through the division into the output.
            const bool finite = std::isfinite (qj.real()) && std::isfinite (qj.imag());
            if (finite && std::norm (qj) <= smallestNormal)
                product[j] = Complex {};
            else
                product[j] = spectrumE[j] * spectrumP[j] / qj;
        }

        fft.perform (product.data(), inverse.data(), true);

        const auto* low = residualAt (weights.lo, c);
        const auto* high = residualAt (weights.hi, c);
        auto* out = result.getWritePointer (c);
        // The inputs are real, so the imaginary part of the inverse holds only rounding error and
        // is dropped.
        for (int i = 0; i < K; ++i)
            out[i] = inverse[(size_t) i].real() + (1.0f - weights.t) * low[i] + weights.t * high[i];
    }

    return result;
}

SpatialKernels makeSpatialKernels (const VeyraFocalModel& focalModel, const VeyraEnvironmentModel& environmentModel,
                                   float pan, float depth, int focal, int environment, bool wet,
                                   bool withEnvironment)
{
    const int e = renderedEnvironmentIndex (environment);
    // Keeps the casts to Focal in range: 7 becomes 3 and -2 becomes 0.
    const int f = juce::jlimit (0, 3, focal);

    SpatialKernels kernels;
    // One silent sample stands for no environment kernel, so the buffer is never empty.
    kernels.environment.setSize (2, 1);
    kernels.environment.clear();

    // Environment 0 uses the focal model alone, even for focal 0. With an environment but no
    // focal, pan has no effect.
    if (e == 0)
        kernels.spatial = focalModel.makeImpulse ((VeyraFocalModel::Focal) f, pan, depth);
    else if (focal <= 0)
        kernels.spatial = environmentModel.makeImpulse (VeyraEnvironmentModel::wideMain, e, depth);
    else
        kernels.spatial = makeAdaptedFocalKernel (focalModel, environmentModel, f, pan, depth, e);

    // This depends on neither focal nor pan; wet only selects which of the two impulses is used.
    if (e != 0 && withEnvironment)
        kernels.environment = environmentModel.makeImpulse (wet ? VeyraEnvironmentModel::auxWetOn
                                                                : VeyraEnvironmentModel::auxWetOff,
                                                            e, depth);
    return kernels;
}
