#include "dsp/RealFft.h"

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

void AlignedFloats::Free::operator() (float* p) const noexcept
{
    std::free (p);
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
    auto* p = static_cast<float*> (std::aligned_alloc (alignment, bytes));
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
// FFTW's planner is not thread-safe, and instances prepare on whatever thread the host likes.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

RealFft::RealFft (int n) : size (n)
{
    const int bins = n / 2 + 1;
    AlignedFloats time ((size_t) n), re ((size_t) bins), im ((size_t) bins);

    fftwf_iodim dimension { n, 1, 1 };
    // ESTIMATE keeps prepare short and the plans, hence the output, the same on every run.
    const unsigned flags = FFTW_ESTIMATE;

    const std::lock_guard<std::mutex> guard (plannerLock());
    forwardPlan = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, time.data(), re.data(), im.data(), flags);
    inversePlan = fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, re.data(), im.data(), time.data(),
                                                 flags | FFTW_DESTROY_INPUT);

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::forward (const float* time, float* re, float* im) const noexcept
{
    fftwf_execute_split_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (time), re, im);
}

void RealFft::inverse (float* re, float* im, float* time) const noexcept
{
    fftwf_execute_split_dft_c2r (static_cast<fftwf_plan> (inversePlan), re, im, time);
}
