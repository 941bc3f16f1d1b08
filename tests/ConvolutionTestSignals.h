#pragma once

#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

/** One input and a set of stereo kernels with their direct convolutions in double precision,
    computed once per test program: the reference every engine run is checked against. */
namespace ConvolutionTestSignals
{
inline std::vector<float> noise (size_t count, uint32_t seed, float scale = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (count);
    for (auto& v : values)
        v = scale * distribution (generator);
    return values;
}

/** A decaying noise kernel whose last sample is not zero, so that nothing is trimmed. */
inline std::vector<float> kernelChannel (int length, uint32_t seed)
{
    auto values = noise ((size_t) length, seed);
    const double decay = std::log (1000.0) / std::max (1, length);
    for (int i = 0; i < length; ++i)
        values[(size_t) i] *= (float) std::exp (-decay * i);
    values[(size_t) length - 1] = 0.001f;
    return values;
}

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
inline std::vector<double>
directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    const std::vector<double> input (x.begin(), x.end());
    std::vector<double> y (x.size(), 0.0);
    for (size_t k = 0; k < h.size(); ++k)
    {
        const double g = h[k];
        if (g == 0.0)
            continue;
        const double* source = input.data();
        double* target = y.data() + k;
        const size_t count = x.size() - std::min (k, x.size());
        for (size_t n = 0; n < count; ++n)
            target[n] += g * source[n];
    }
    return y;
}

struct StereoKernel
{
    int length = 0;
    std::vector<float> channels[2];
    std::vector<double> reference[2];

    std::unique_ptr<PartitionedConvolver::Kernel> make (const PartitionedConvolver& engine) const
    {
        const float* pointers[] = { channels[0].data(), channels[1].data() };
        return engine.makeKernel (pointers, 2, length);
    }
};

struct Set
{
    std::vector<float> input;
    std::vector<StereoKernel> kernels;
};

inline Set make (const std::vector<int>& lengths, size_t inputLength)
{
    Set set;
    set.input = noise (inputLength, 0x1234u, 0.5f);
    // A few loud clicks, so that single taps show in the output.
    for (size_t i = 333; i < inputLength; i += 9001)
        set.input[i] = 1.0f;

    uint32_t seed = 100;
    for (const int length : lengths)
    {
        StereoKernel kernel;
        kernel.length = length;
        for (int c = 0; c < 2; ++c)
        {
            kernel.channels[c] = kernelChannel (length, seed++);
            kernel.reference[c] = directConvolution (set.input, kernel.channels[c]);
        }
        set.kernels.push_back (std::move (kernel));
    }
    return set;
}

/** Kernels that are silent for their first samples, as an echo's are: per kernel, the silent
    samples before each channel's decaying body, and the body's length. */
struct DelayedShape
{
    int silentLeft = 0, silentRight = 0, body = 0;
};

inline std::vector<StereoKernel> delayedKernels (const std::vector<DelayedShape>& shapes, const std::vector<float>& input)
{
    std::vector<StereoKernel> kernels;
    uint32_t seed = 500;
    for (const auto& shape : shapes)
    {
        StereoKernel kernel;
        kernel.length = std::max (shape.silentLeft, shape.silentRight) + shape.body;
        for (int c = 0; c < 2; ++c)
        {
            const int silent = c == 0 ? shape.silentLeft : shape.silentRight;
            kernel.channels[c].assign ((size_t) kernel.length, 0.0f);
            const auto body = kernelChannel (shape.body, seed++);
            std::copy (body.begin(), body.end(), kernel.channels[c].begin() + silent);
            kernel.reference[c] = directConvolution (input, kernel.channels[c]);
        }
        kernels.push_back (std::move (kernel));
    }
    return kernels;
}
} // namespace ConvolutionTestSignals
