#include "dsp/RealFft.h"

#include "platform/AlignedMemory.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
/** FFTW's planner, and the plan destruction that returns twiddles to its tables, are not
    thread-safe; executing plans is. This copy of FFTW is ours alone (linked in with its
    symbols hidden), so one lock of ours covers every call that reaches its planner. */
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

RealFft::RealFft (int n) : size (n)
{
    AlignedFloats time ((size_t) n), work ((size_t) getWorkSize());
    auto* spectrum = reinterpret_cast<fftwf_complex*> (work.data());

    // ESTIMATE keeps prepare short and the plans, hence the output, the same on every run.
    const unsigned flags = FFTW_ESTIMATE;

    const std::lock_guard<std::mutex> planning (plannerLock());
    forwardPlan = fftwf_plan_dft_r2c_1d (n, time.data(), spectrum, flags);
    inversePlan = fftwf_plan_dft_c2r_1d (n, spectrum, time.data(), flags | FFTW_DESTROY_INPUT);

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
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
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::forward (const float* time, float* __restrict re, float* __restrict im, float* __restrict work) const noexcept
{
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (time),
                           reinterpret_cast<fftwf_complex*> (work));
    const int bins = getNumBins();
    for (int k = 0; k < bins; ++k)
    {
        re[k] = work[2 * k];
        im[k] = work[2 * k + 1];
    }
}

void RealFft::inverse (const float* __restrict re, const float* __restrict im, float* time, float* __restrict work) const noexcept
{
    const int bins = getNumBins();
    for (int k = 0; k < bins; ++k)
    {
        work[2 * k] = re[k];
        work[2 * k + 1] = im[k];
    }
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (work), time);
}
