#pragma once

#include <cstddef>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

/** The engine's multiply-accumulate loops over split-complex spectra and its direct FIR. The
    product of the same operands gives the same bits from every caller (the audio thread's
    schedule and priming, a kernel maker's history): each loop has one baseline and one
    AVX2/FMA version, chosen once per process, never per call. */
namespace SpectralProducts
{
/** Adds x times h (real parts, then imaginary ones stride further on, bins of each) to the
    sums, or starts them with it when not started. */
void addProduct (bool started, float* accRe, float* accIm, const float* x, const float* h, size_t stride, int bins) noexcept;

/** Both channels of a stereo kernel against one input spectrum in one pass, which reads the
    input once; each channel's sums get the bits addProduct would give them. */
void addProductPair (bool accumulate, float* re0, float* im0, float* re1, float* im1, const float* x, const float* h0,
                     const float* h1, size_t stride, int bins) noexcept;

/** out[i] += sum over k < taps of h[k] * x[i - k]; x has taps - 1 samples of history. */
void addDirectConvolution (float* out, const float* x, const float* h, int taps, int count) noexcept;
} // namespace SpectralProducts

/** Flushes denormals for its scope: the tails of decaying kernels would otherwise crawl. */
class FlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    FlushDenormals() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040u);
    }
    ~FlushDenormals() { _mm_setcsr (saved); }
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    unsigned saved;
#endif
};
