#pragma once

#include <cstddef>
#include <memory>

/** Storage aligned for the widest vector unit, so that every array handed to the transforms
    has the alignment their plans were made for. */
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t numFloats) { resize (numFloats); }

    /** Allocates and zeroes; not for the audio thread. */
    void resize (size_t count);
    void clear() noexcept;

    float* data() noexcept { return values.get(); }
    const float* data() const noexcept { return values.get(); }
    size_t size() const noexcept { return count; }
    float& operator[] (size_t i) noexcept { return values[i]; }
    float operator[] (size_t i) const noexcept { return values[i]; }

    static constexpr size_t alignment = 64;

private:
    struct Free { void operator() (float* p) const noexcept; };
    std::unique_ptr<float[], Free> values;
    size_t count = 0;
};

/** A real transform of `size` points (a power of two) giving split-complex spectra: size / 2
    + 1 bins, real and imaginary parts in separate arrays, which the multiply-accumulate loops
    vectorise best. Backed by FFTW in single precision with plans made once here; executing
    them is safe from any number of threads at once, with arrays aligned to
    AlignedFloats::alignment. The transforms run interleaved through the caller's work array
    (FFTW's split plans are a third slower). Neither direction scales: a forward and an inverse
    transform multiply by `size`.

    Construct and destroy off the audio thread (planning takes the lock of our copy of FFTW). */
class RealFft
{
public:
    explicit RealFft (int size);
    ~RealFft();

    /** One transform of each size for the whole process, alive while anyone holds it: the
        engines of a session's instances then run the same plans, which stay in the caches
        where plans of their own would have gone cold between their calls. Throws
        std::bad_alloc. */
    static std::shared_ptr<const RealFft> shared (int size);

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    /** Floats of work space that forward and inverse need. */
    int getWorkSize() const noexcept { return 2 * getNumBins(); }

    /** time: size samples (left untouched); re, im: getNumBins() values each. */
    void forward (const float* time, float* re, float* im, float* work) const noexcept;

    /** time receives size samples. */
    void inverse (const float* re, const float* im, float* time, float* work) const noexcept;

private:
    int size = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
