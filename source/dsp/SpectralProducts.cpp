#include "dsp/SpectralProducts.h"

// The hot loops, each with an AVX2/FMA version picked once when the library loads; the rest of
// the build stays baseline. Every caller, on any thread, goes through the functions at the end,
// so products of the same operands agree to the bit wherever they are made.

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
// The hot loops get an AVX2/FMA version as well, picked once when the library loads; the rest of
// the build stays baseline. A flag rather than an ELF indirect function, which PE lacks.
#define LUMIVOX_WIDE_VERSION __attribute__ ((target ("arch=x86-64-v3")))
#define LUMIVOX_HAS_WIDE_VERSION 1
#else
#define LUMIVOX_HAS_WIDE_VERSION 0
#endif

namespace
{
#if LUMIVOX_HAS_WIDE_VERSION
const bool wideVectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("x86-64-v3") != 0;
}();
#endif

/** Calls body's wide instantiation when the processor has AVX2 and FMA, else its baseline one. */
#if LUMIVOX_HAS_WIDE_VERSION
#define LUMIVOX_DISPATCH(name, ...) (wideVectors ? name##Wide (__VA_ARGS__) : name##Baseline (__VA_ARGS__))
#define LUMIVOX_DEFINE_VERSIONS(name, params, args)                           \
    LUMIVOX_WIDE_VERSION void name##Wide params noexcept { name##Body args; } \
    void name##Baseline params noexcept { name##Body args; }
#else
#define LUMIVOX_DISPATCH(name, ...) name##Baseline (__VA_ARGS__)
#define LUMIVOX_DEFINE_VERSIONS(name, params, args) \
    void name##Baseline params noexcept { name##Body args; }
#endif

__attribute__ ((always_inline)) inline void
multiplyAccumulateBody (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                        const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float r = xRe[k] * hRe[k] - xIm[k] * hIm[k];
        const float i = xRe[k] * hIm[k] + xIm[k] * hRe[k];
        accRe[k] += r;
        accIm[k] += i;
    }
}

LUMIVOX_DEFINE_VERSIONS (multiplyAccumulate,
                         (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                          const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int n),
                         (accRe, accIm, xRe, xIm, hRe, hIm, n))

/** The first product of a sum: written, so the sums need no clearing first. */
__attribute__ ((always_inline)) inline void
multiplyBody (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
              const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        accRe[k] = xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] = xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

LUMIVOX_DEFINE_VERSIONS (multiply,
                         (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                          const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int n),
                         (accRe, accIm, xRe, xIm, hRe, hIm, n))

/** Both channels of a stereo kernel against one input spectrum in one pass, which reads the
    input once: each channel's sums get the same operations in the same order as multiply and
    multiplyAccumulate give them, so the results agree to the bit. */
__attribute__ ((always_inline)) inline void
multiplyPairBody (bool accumulate, float* __restrict re0, float* __restrict im0, float* __restrict re1,
                  float* __restrict im1, const float* __restrict xRe, const float* __restrict xIm,
                  const float* __restrict hRe0, const float* __restrict hIm0, const float* __restrict hRe1,
                  const float* __restrict hIm1, int n) noexcept
{
    if (accumulate)
    {
        for (int k = 0; k < n; ++k)
        {
            re0[k] += xRe[k] * hRe0[k] - xIm[k] * hIm0[k];
            im0[k] += xRe[k] * hIm0[k] + xIm[k] * hRe0[k];
            re1[k] += xRe[k] * hRe1[k] - xIm[k] * hIm1[k];
            im1[k] += xRe[k] * hIm1[k] + xIm[k] * hRe1[k];
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            re0[k] = xRe[k] * hRe0[k] - xIm[k] * hIm0[k];
            im0[k] = xRe[k] * hIm0[k] + xIm[k] * hRe0[k];
            re1[k] = xRe[k] * hRe1[k] - xIm[k] * hIm1[k];
            im1[k] = xRe[k] * hIm1[k] + xIm[k] * hRe1[k];
        }
    }
}

LUMIVOX_DEFINE_VERSIONS (multiplyPair,
                         (bool accumulate, float* __restrict re0, float* __restrict im0, float* __restrict re1,
                          float* __restrict im1, const float* __restrict xRe, const float* __restrict xIm,
                          const float* __restrict hRe0, const float* __restrict hIm0, const float* __restrict hRe1,
                          const float* __restrict hIm1, int n),
                         (accumulate, re0, im0, re1, im1, xRe, xIm, hRe0, hIm0, hRe1, hIm1, n))

/** out[i] += sum over k < taps of h[k] * x[i - k]; x has taps - 1 samples of history. */
__attribute__ ((always_inline)) inline void
addDirectConvolutionBody (float* __restrict out, const float* __restrict x, const float* __restrict h, int taps,
                          int count) noexcept
{
    for (int k = 0; k < taps; ++k)
    {
        const float g = h[k];
        const float* source = x - k;
        for (int i = 0; i < count; ++i)
            out[i] += g * source[i];
    }
}

LUMIVOX_DEFINE_VERSIONS (addDirectConvolution,
                         (float* __restrict out, const float* __restrict x, const float* __restrict h, int taps, int count),
                         (out, x, h, taps, count))
} // namespace

namespace SpectralProducts
{
void addProduct (bool started, float* accRe, float* accIm, const float* x, const float* h, size_t stride, int bins) noexcept
{
    if (started)
        LUMIVOX_DISPATCH (multiplyAccumulate, accRe, accIm, x, x + stride, h, h + stride, bins);
    else
        LUMIVOX_DISPATCH (multiply, accRe, accIm, x, x + stride, h, h + stride, bins);
}

void addProductPair (bool accumulate, float* re0, float* im0, float* re1, float* im1, const float* x, const float* h0,
                     const float* h1, size_t stride, int bins) noexcept
{
    LUMIVOX_DISPATCH (multiplyPair, accumulate, re0, im0, re1, im1, x, x + stride, h0, h0 + stride, h1, h1 + stride, bins);
}

void addDirectConvolution (float* out, const float* x, const float* h, int taps, int count) noexcept
{
    LUMIVOX_DISPATCH (addDirectConvolution, out, x, h, taps, count);
}
} // namespace SpectralProducts
