#include "dsp/RealFft.h"

#include "platform/AlignedMemory.h"

#include <fftw3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

void AlignedFloats::Free::operator() (float* p) const noexcept
{
    AlignedMemory::release (p);
}

void AlignedFloats::resize (size_t newCount)
{
    if (newCount == 0)
    {
        values.reset();
        count = 0;
        return;
    }

    const size_t bytes = ((newCount * sizeof (float) + alignment - 1) / alignment) * alignment;
    auto* p = static_cast<float*> (AlignedMemory::allocate (alignment, bytes));
    if (p == nullptr)
        throw std::bad_alloc();

    std::memset (p, 0, bytes);
    values.reset (p);
    count = newCount;
}

void AlignedFloats::clear() noexcept
{
    if (count > 0)
        std::memset (values.get(), 0, count * sizeof (float));
}

namespace
{
constexpr double pi = 3.14159265358979323846;

/** FFTW's planner, and the plan destruction that returns twiddles to its tables, are not
    thread-safe; executing plans is. This copy of FFTW is ours alone (linked in with its
    symbols hidden), so one lock of ours covers every call that reaches its planner. */
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

#if defined(__SSE2__)
inline __m128 reversed (__m128 v) noexcept
{
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
}
inline __m128 loadReversed (const float* lastOfFour) noexcept { return reversed (_mm_loadu_ps (lastOfFour - 3)); }
inline void storeReversed (float* lastOfFour, __m128 v) noexcept { _mm_storeu_ps (lastOfFour - 3, reversed (v)); }
inline __m128 negated (__m128 v) noexcept { return _mm_xor_ps (v, _mm_set1_ps (-0.0f)); }
#endif

/** time[n] = quarters[(n % 4) * quarter + n / 4] for n in [first, size): in a session of many
    instances these samples are out of the caches, and one index computed per sample cost as
    much as the quarters' transforms. */
void interleaveQuarters (const float* quarters, int quarter, float* time, int first, int size) noexcept
{
    int n = first;
#if defined(__SSE2__)
    for (; n % 4 != 0 && n < size; ++n)
        time[n] = quarters[(n % 4) * quarter + n / 4];
    for (; n + 16 <= size; n += 16)
    {
        const int m = n / 4;
        __m128 a = _mm_loadu_ps (quarters + m), b = _mm_loadu_ps (quarters + quarter + m);
        __m128 c = _mm_loadu_ps (quarters + 2 * quarter + m), d = _mm_loadu_ps (quarters + 3 * quarter + m);
        _MM_TRANSPOSE4_PS (a, b, c, d);
        _mm_storeu_ps (time + n, a);
        _mm_storeu_ps (time + n + 4, b);
        _mm_storeu_ps (time + n + 8, c);
        _mm_storeu_ps (time + n + 12, d);
    }
#endif
    for (; n < size; ++n)
        time[n] = quarters[(n % 4) * quarter + n / 4];
}

/** state[r * stride + m] = time[4 m + r]: the quarters of every fourth sample. */
void deinterleaveQuarters (const float* time, int quarter, int stride, float* state) noexcept
{
    int m = 0;
#if defined(__SSE2__)
    for (; m + 4 <= quarter; m += 4)
    {
        __m128 a = _mm_loadu_ps (time + 4 * m), b = _mm_loadu_ps (time + 4 * m + 4);
        __m128 c = _mm_loadu_ps (time + 4 * m + 8), d = _mm_loadu_ps (time + 4 * m + 12);
        _MM_TRANSPOSE4_PS (a, b, c, d);
        _mm_storeu_ps (state + m, a);
        _mm_storeu_ps (state + stride + m, b);
        _mm_storeu_ps (state + 2 * stride + m, c);
        _mm_storeu_ps (state + 3 * stride + m, d);
    }
#endif
    for (; m < quarter; ++m)
        for (int r = 0; r < 4; ++r)
            state[r * stride + m] = time[4 * m + r];
}
} // namespace

RealFft::RealFft (int n) : size (n)
{
    staged = n >= stagedFrom;
    quarter = n / radix;
    // Each quarter on whole cache lines, where the plans made on aligned arrays expect it.
    quarterStride = ((quarter + 2 + 15) / 16) * 16;
    AlignedFloats time ((size_t) n), work ((size_t) std::max (getWorkSize(), getStateSize()));
    auto* spectrum = reinterpret_cast<fftwf_complex*> (work.data());

    // ESTIMATE keeps prepare short and the plans, hence the output, the same on every run.
    const unsigned flags = FFTW_ESTIMATE;

    const std::lock_guard<std::mutex> planning (plannerLock());
    if (staged)
    {
        quarterForward = fftwf_plan_dft_r2c_1d (quarter, work.data(), spectrum, flags);
        // Out of place: FFTW's in-place inverse of these sizes allocates as it runs.
        quarterInverse = fftwf_plan_dft_c2r_1d (quarter, spectrum, time.data(), flags | FFTW_DESTROY_INPUT);

        const int bins = quarter / 2 + 1;
        twiddleRe.resize ((size_t) ((radix - 1) * bins));
        twiddleIm.resize ((size_t) ((radix - 1) * bins));
        for (int r = 1; r < radix; ++r)
            for (int j = 0; j < bins; ++j)
            {
                const double angle = -2.0 * pi * (double) ((int64_t) r * j) / (double) n;
                twiddleRe[(size_t) ((r - 1) * bins + j)] = (float) std::cos (angle);
                twiddleIm[(size_t) ((r - 1) * bins + j)] = (float) std::sin (angle);
            }
    }
    else
    {
        // The samples as n / 2 complex values, even ones real, odd ones imaginary.
        const int half = n / 2;
        auto* samples = reinterpret_cast<fftwf_complex*> (time.data());
        forwardPlan = fftwf_plan_dft_1d (half, samples, spectrum, FFTW_FORWARD, flags);
        inversePlan = fftwf_plan_dft_1d (half, spectrum, samples, FFTW_BACKWARD, flags | FFTW_DESTROY_INPUT);

        twiddleRe.resize ((size_t) half + 1);
        twiddleIm.resize ((size_t) half + 1);
        for (int k = 0; k <= half; ++k)
        {
            const double angle = -2.0 * pi * (double) k / (double) n;
            twiddleRe[(size_t) k] = (float) std::cos (angle);
            twiddleIm[(size_t) k] = (float) std::sin (angle);
        }
    }

    if (staged ? (quarterForward == nullptr || quarterInverse == nullptr) : (forwardPlan == nullptr || inversePlan == nullptr))
    {
        for (void* plan : { forwardPlan, inversePlan, quarterForward, quarterInverse })
            if (plan != nullptr)
                fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
        throw std::bad_alloc();
    }
}

std::shared_ptr<const RealFft> RealFft::shared (int size)
{
    static std::mutex lock;
    static std::vector<std::pair<int, std::weak_ptr<const RealFft>>> made;

    const std::lock_guard<std::mutex> guard (lock);
    auto entry = std::find_if (made.begin(), made.end(), [size] (const auto& e) { return e.first == size; });
    if (entry == made.end())
        entry = made.insert (made.end(), { size, {} });
    auto fft = entry->second.lock();
    if (fft == nullptr)
    {
        fft = std::make_shared<const RealFft> (size);
        entry->second = fft;
    }
    return fft;
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> planning (plannerLock());
    for (void* plan : { forwardPlan, inversePlan, quarterForward, quarterInverse })
        if (plan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
}

void RealFft::forward (const float* time, float* __restrict re, float* __restrict im, float* __restrict work) const noexcept
{
    if (staged)
    {
        for (int step = 0; step < getNumForwardSteps(); ++step)
            forwardStep (step, time, re, im, work);
        return;
    }
    fftwf_execute_dft (static_cast<fftwf_plan> (forwardPlan), reinterpret_cast<fftwf_complex*> (const_cast<float*> (time)),
                       reinterpret_cast<fftwf_complex*> (work));
    separateHalves (work, re, im);
}

void RealFft::inverse (const float* __restrict re, const float* __restrict im, float* time, float* __restrict work) const noexcept
{
    if (staged)
    {
        // The quarters in time itself, then interleaved through the work space.
        for (int step = 0; step + 1 < getNumInverseSteps(); ++step)
            inverseStep (step, re, im, work, time, nullptr, 0);
        interleaveQuarters (time, quarter, work, 0, size);
        std::memcpy (time, work, (size_t) size * sizeof (float));
        return;
    }
    joinHalves (re, im, work);
    fftwf_execute_dft (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (work),
                       reinterpret_cast<fftwf_complex*> (time));
}

// Small sizes: with z[m] = x[2m] + i x[2m+1] and Z its transform of N = size / 2 points, the
// even samples' transform is E[k] = (Z[k] + conj Z[N-k]) / 2, the odd ones' O[k] = (Z[k] -
// conj Z[N-k]) / 2i, and X[k] = E[k] + W^k O[k] (W = exp (-2 pi i / size)). The inverse forms
// 2E + 2iO from X and transforms it back: the same pass FFTW's real transforms make, four bins
// at a time and straight into the split spectrum.
void RealFft::separateHalves (const float* z, float* re, float* im) const noexcept
{
    const int half = size / 2;
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    re[0] = z[0] + z[1];
    im[0] = 0.0f;
    re[half] = z[0] - z[1];
    im[half] = 0.0f;

    int k = 1;
#if defined(__SSE2__)
    const __m128 oneHalf = _mm_set1_ps (0.5f);
    for (; k + 4 <= half; k += 4)
    {
        // Z[k .. k+3] and Z[N-k-3 .. N-k], the latter reversed, split into real and imaginary.
        const __m128 a0 = _mm_loadu_ps (z + 2 * k), a1 = _mm_loadu_ps (z + 2 * k + 4);
        const __m128 b0 = _mm_loadu_ps (z + 2 * (half - k - 3)), b1 = _mm_loadu_ps (z + 2 * (half - k - 3) + 4);
        const __m128 ar = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 ai = _mm_shuffle_ps (a0, a1, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 br = reversed (_mm_shuffle_ps (b0, b1, _MM_SHUFFLE (2, 0, 2, 0)));
        const __m128 bi = reversed (_mm_shuffle_ps (b0, b1, _MM_SHUFFLE (3, 1, 3, 1)));
        const __m128 oddRe = _mm_mul_ps (oneHalf, _mm_add_ps (ai, bi));
        const __m128 oddIm = _mm_mul_ps (oneHalf, _mm_sub_ps (br, ar));
        const __m128 twr = _mm_loadu_ps (wr + k), twi = _mm_loadu_ps (wi + k);
        _mm_storeu_ps (re + k, _mm_add_ps (_mm_mul_ps (oneHalf, _mm_add_ps (ar, br)),
                                           _mm_sub_ps (_mm_mul_ps (twr, oddRe), _mm_mul_ps (twi, oddIm))));
        _mm_storeu_ps (im + k, _mm_add_ps (_mm_mul_ps (oneHalf, _mm_sub_ps (ai, bi)),
                                           _mm_add_ps (_mm_mul_ps (twr, oddIm), _mm_mul_ps (twi, oddRe))));
    }
#endif
    for (; k < half; ++k)
    {
        const float ar = z[2 * k], ai = z[2 * k + 1], br = z[2 * (half - k)], bi = z[2 * (half - k) + 1];
        const float oddRe = 0.5f * (ai + bi), oddIm = 0.5f * (br - ar);
        re[k] = 0.5f * (ar + br) + (wr[k] * oddRe - wi[k] * oddIm);
        im[k] = 0.5f * (ai - bi) + (wr[k] * oddIm + wi[k] * oddRe);
    }
}

void RealFft::joinHalves (const float* re, const float* im, float* z) const noexcept
{
    // As FFTW's real inverse, the imaginary parts of bins 0 and N are taken as zero.
    const int half = size / 2;
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    z[0] = re[0] + re[half];
    z[1] = re[0] - re[half];

    int k = 1;
#if defined(__SSE2__)
    for (; k + 4 <= half; k += 4)
    {
        const __m128 ar = _mm_loadu_ps (re + k), ai = _mm_loadu_ps (im + k);
        const __m128 br = loadReversed (re + half - k), bi = loadReversed (im + half - k);
        const __m128 differenceRe = _mm_sub_ps (ar, br), differenceIm = _mm_add_ps (ai, bi);
        const __m128 twr = _mm_loadu_ps (wr + k), twi = _mm_loadu_ps (wi + k);
        // 2O = (X[k] - conj X[N-k]) / W^k
        const __m128 oddRe = _mm_add_ps (_mm_mul_ps (differenceRe, twr), _mm_mul_ps (differenceIm, twi));
        const __m128 oddIm = _mm_sub_ps (_mm_mul_ps (differenceIm, twr), _mm_mul_ps (differenceRe, twi));
        const __m128 zr = _mm_sub_ps (_mm_add_ps (ar, br), oddIm);
        const __m128 zi = _mm_add_ps (_mm_sub_ps (ai, bi), oddRe);
        _mm_storeu_ps (z + 2 * k, _mm_unpacklo_ps (zr, zi));
        _mm_storeu_ps (z + 2 * k + 4, _mm_unpackhi_ps (zr, zi));
    }
#endif
    for (; k < half; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const float differenceRe = ar - br, differenceIm = ai + bi;
        const float oddRe = differenceRe * wr[k] + differenceIm * wi[k];
        const float oddIm = differenceIm * wr[k] - differenceRe * wi[k];
        z[2 * k] = (ar + br) - oddIm;
        z[2 * k + 1] = (ai - bi) + oddRe;
    }
}

// Staged transforms: sample n = 4m + r goes to quarter r (m = 0 ... Q - 1, Q = size / 4), whose
// real transform X_r lives interleaved in the state. For j = 0 ... Q / 2, bins j + iQ of the
// whole are the 4-point transform over r of W^rj X_r[j] (W = exp (-2 pi i / size)); those
// beyond size / 2 are the conjugates of bins below it. Steps: the quarters one by one, then the
// radix-4 pass in two halves of j (only the first step reads the samples); the inverse runs
// the other way round.
void RealFft::forwardStep (int step, const float* time, float* re, float* im, float* state) const noexcept
{
    static_assert (radix == 4, "the quarters are moved four by four");
    if (step == 0)
        deinterleaveQuarters (time, quarter, quarterStride, state);

    if (step < radix)
    {
        float* q = state + step * quarterStride;
        fftwf_execute_dft_r2c (static_cast<fftwf_plan> (quarterForward), q, reinterpret_cast<fftwf_complex*> (q));
        return;
    }
    combine (step - radix, re, im, state);
}

void RealFft::combine (int half, float* re, float* im, const float* state) const noexcept
{
    const int bins = quarter / 2 + 1;
    const int from = half == 0 ? 0 : bins / 2, to = half == 0 ? bins / 2 : bins;
    const float* x0 = state;
    const float* x1 = state + quarterStride;
    const float* x2 = state + 2 * quarterStride;
    const float* x3 = state + 3 * quarterStride;
    const float* w1r = twiddleRe.data();
    const float* w1i = twiddleIm.data();
    const float* w2r = w1r + bins;
    const float* w2i = w1i + bins;
    const float* w3r = w2r + bins;
    const float* w3i = w2i + bins;
    const int q = quarter;

    const auto one = [&] (int j) {
        const float t0r = x0[2 * j], t0i = x0[2 * j + 1];
        const float t1r = w1r[j] * x1[2 * j] - w1i[j] * x1[2 * j + 1], t1i = w1r[j] * x1[2 * j + 1] + w1i[j] * x1[2 * j];
        const float t2r = w2r[j] * x2[2 * j] - w2i[j] * x2[2 * j + 1], t2i = w2r[j] * x2[2 * j + 1] + w2i[j] * x2[2 * j];
        const float t3r = w3r[j] * x3[2 * j] - w3i[j] * x3[2 * j + 1], t3i = w3r[j] * x3[2 * j + 1] + w3i[j] * x3[2 * j];
        const float sr = t0r + t2r, si = t0i + t2i, dr = t0r - t2r, di = t0i - t2i;
        const float pr = t1r + t3r, pi_ = t1i + t3i, mr = t1r - t3r, mi = t1i - t3i;
        // A0 = s + p, A2 = s - p, A1 = d - i m, A3 = d + i m
        re[j] = sr + pr;
        im[j] = si + pi_;
        re[q + j] = dr + mi;
        im[q + j] = di - mr;
        if (j == 0)
        {
            re[2 * q] = sr - pr;
            im[2 * q] = si - pi_;
            return;
        }
        re[2 * q - j] = sr - pr;
        im[2 * q - j] = -(si - pi_);
        re[q - j] = dr - mi;
        im[q - j] = -(di + mr);
    };

    int j = from;
#if defined(__SSE2__)
    // Four bins at a time, the same operations in the same order as one at a time (the same
    // bits). Bins 0 and quarter / 2, whose writes meet others', stay one at a time.
    if (j == 0)
        one (j++);
    const auto load = [] (const float* x, __m128& r, __m128& i) {
        const __m128 lo = _mm_loadu_ps (x), hi = _mm_loadu_ps (x + 4);
        r = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
        i = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
    };
    for (; j + 4 <= std::min (to, bins - 1); j += 4)
    {
        __m128 t0r, t0i, a1r, a1i, a2r, a2i, a3r, a3i;
        load (x0 + 2 * j, t0r, t0i);
        load (x1 + 2 * j, a1r, a1i);
        load (x2 + 2 * j, a2r, a2i);
        load (x3 + 2 * j, a3r, a3i);
        const __m128 c1r = _mm_loadu_ps (w1r + j), c1i = _mm_loadu_ps (w1i + j);
        const __m128 c2r = _mm_loadu_ps (w2r + j), c2i = _mm_loadu_ps (w2i + j);
        const __m128 c3r = _mm_loadu_ps (w3r + j), c3i = _mm_loadu_ps (w3i + j);
        const __m128 t1r = _mm_sub_ps (_mm_mul_ps (c1r, a1r), _mm_mul_ps (c1i, a1i));
        const __m128 t1i = _mm_add_ps (_mm_mul_ps (c1r, a1i), _mm_mul_ps (c1i, a1r));
        const __m128 t2r = _mm_sub_ps (_mm_mul_ps (c2r, a2r), _mm_mul_ps (c2i, a2i));
        const __m128 t2i = _mm_add_ps (_mm_mul_ps (c2r, a2i), _mm_mul_ps (c2i, a2r));
        const __m128 t3r = _mm_sub_ps (_mm_mul_ps (c3r, a3r), _mm_mul_ps (c3i, a3i));
        const __m128 t3i = _mm_add_ps (_mm_mul_ps (c3r, a3i), _mm_mul_ps (c3i, a3r));
        const __m128 sr = _mm_add_ps (t0r, t2r), si = _mm_add_ps (t0i, t2i);
        const __m128 dr = _mm_sub_ps (t0r, t2r), di = _mm_sub_ps (t0i, t2i);
        const __m128 pr = _mm_add_ps (t1r, t3r), pi_ = _mm_add_ps (t1i, t3i);
        const __m128 mr = _mm_sub_ps (t1r, t3r), mi = _mm_sub_ps (t1i, t3i);
        _mm_storeu_ps (re + j, _mm_add_ps (sr, pr));
        _mm_storeu_ps (im + j, _mm_add_ps (si, pi_));
        _mm_storeu_ps (re + q + j, _mm_add_ps (dr, mi));
        _mm_storeu_ps (im + q + j, _mm_sub_ps (di, mr));
        storeReversed (re + 2 * q - j, _mm_sub_ps (sr, pr));
        storeReversed (im + 2 * q - j, negated (_mm_sub_ps (si, pi_)));
        storeReversed (re + q - j, _mm_sub_ps (dr, mi));
        storeReversed (im + q - j, negated (_mm_add_ps (di, mr)));
    }
#endif
    for (; j < to; ++j)
        one (j);
}

void RealFft::inverseStep (int step, const float* re, const float* im, float* state, float* quarters, float* time,
                           int firstSample) const noexcept
{
    if (step < 2)
    {
        split (step, re, im, state);
        return;
    }
    if (step < 2 + radix)
    {
        const int r = step - 2;
        fftwf_execute_dft_c2r (static_cast<fftwf_plan> (quarterInverse),
                               reinterpret_cast<fftwf_complex*> (state + r * quarterStride), quarters + r * quarter);
        return;
    }
    interleaveQuarters (quarters, quarter, time, firstSample, size);
}

void RealFft::split (int half, const float* re, const float* im, float* state) const noexcept
{
    const int bins = quarter / 2 + 1;
    const int from = half == 0 ? 0 : bins / 2, to = half == 0 ? bins / 2 : bins;
    float* y0 = state;
    float* y1 = state + quarterStride;
    float* y2 = state + 2 * quarterStride;
    float* y3 = state + 3 * quarterStride;
    const float* w1r = twiddleRe.data();
    const float* w1i = twiddleIm.data();
    const float* w2r = w1r + bins;
    const float* w2i = w1i + bins;
    const float* w3r = w2r + bins;
    const float* w3i = w2i + bins;
    const int q = quarter;

    const auto one = [&] (int j) {
        // Bins j + iQ; those beyond size / 2 from their conjugates below it.
        const float v0r = re[j], v0i = im[j];
        const float v1r = re[q + j], v1i = im[q + j];
        const float v2r = re[2 * q - j], v2i = j == 0 ? im[2 * q] : -im[2 * q - j];
        const float v3r = re[q - j], v3i = -im[q - j];
        const float sr = v0r + v2r, si = v0i + v2i, dr = v0r - v2r, di = v0i - v2i;
        const float pr = v1r + v3r, pi_ = v1i + v3i, mr = v1r - v3r, mi = v1i - v3i;
        // B0 = s + p, B2 = s - p, B1 = d + i m, B3 = d - i m; then times conj (W^rj).
        const float b1r = dr - mi, b1i = di + mr;
        const float b2r = sr - pr, b2i = si - pi_;
        const float b3r = dr + mi, b3i = di - mr;
        y0[2 * j] = sr + pr;
        y0[2 * j + 1] = si + pi_;
        y1[2 * j] = w1r[j] * b1r + w1i[j] * b1i;
        y1[2 * j + 1] = w1r[j] * b1i - w1i[j] * b1r;
        y2[2 * j] = w2r[j] * b2r + w2i[j] * b2i;
        y2[2 * j + 1] = w2r[j] * b2i - w2i[j] * b2r;
        y3[2 * j] = w3r[j] * b3r + w3i[j] * b3i;
        y3[2 * j + 1] = w3r[j] * b3i - w3i[j] * b3r;
    };

    int j = from;
#if defined(__SSE2__)
    // As in combine: four bins at a time to the same bits, bin 0 one at a time.
    if (j == 0)
        one (j++);
    const auto store = [] (float* y, __m128 r, __m128 i) {
        _mm_storeu_ps (y, _mm_unpacklo_ps (r, i));
        _mm_storeu_ps (y + 4, _mm_unpackhi_ps (r, i));
    };
    for (; j + 4 <= std::min (to, bins - 1); j += 4)
    {
        const __m128 v0r = _mm_loadu_ps (re + j), v0i = _mm_loadu_ps (im + j);
        const __m128 v1r = _mm_loadu_ps (re + q + j), v1i = _mm_loadu_ps (im + q + j);
        const __m128 v2r = loadReversed (re + 2 * q - j), v2i = negated (loadReversed (im + 2 * q - j));
        const __m128 v3r = loadReversed (re + q - j), v3i = negated (loadReversed (im + q - j));
        const __m128 sr = _mm_add_ps (v0r, v2r), si = _mm_add_ps (v0i, v2i);
        const __m128 dr = _mm_sub_ps (v0r, v2r), di = _mm_sub_ps (v0i, v2i);
        const __m128 pr = _mm_add_ps (v1r, v3r), pi_ = _mm_add_ps (v1i, v3i);
        const __m128 mr = _mm_sub_ps (v1r, v3r), mi = _mm_sub_ps (v1i, v3i);
        const __m128 b1r = _mm_sub_ps (dr, mi), b1i = _mm_add_ps (di, mr);
        const __m128 b2r = _mm_sub_ps (sr, pr), b2i = _mm_sub_ps (si, pi_);
        const __m128 b3r = _mm_add_ps (dr, mi), b3i = _mm_sub_ps (di, mr);
        const __m128 c1r = _mm_loadu_ps (w1r + j), c1i = _mm_loadu_ps (w1i + j);
        const __m128 c2r = _mm_loadu_ps (w2r + j), c2i = _mm_loadu_ps (w2i + j);
        const __m128 c3r = _mm_loadu_ps (w3r + j), c3i = _mm_loadu_ps (w3i + j);
        store (y0 + 2 * j, _mm_add_ps (sr, pr), _mm_add_ps (si, pi_));
        store (y1 + 2 * j, _mm_add_ps (_mm_mul_ps (c1r, b1r), _mm_mul_ps (c1i, b1i)),
               _mm_sub_ps (_mm_mul_ps (c1r, b1i), _mm_mul_ps (c1i, b1r)));
        store (y2 + 2 * j, _mm_add_ps (_mm_mul_ps (c2r, b2r), _mm_mul_ps (c2i, b2i)),
               _mm_sub_ps (_mm_mul_ps (c2r, b2i), _mm_mul_ps (c2i, b2r)));
        store (y3 + 2 * j, _mm_add_ps (_mm_mul_ps (c3r, b3r), _mm_mul_ps (c3i, b3i)),
               _mm_sub_ps (_mm_mul_ps (c3r, b3i), _mm_mul_ps (c3i, b3r)));
    }
#endif
    for (; j < to; ++j)
        one (j);
}
