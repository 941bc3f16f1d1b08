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
    struct Free
    {
        void operator() (float* p) const noexcept;
    };
    std::unique_ptr<float[], Free> values;
    size_t count = 0;
};

/** A real transform of `size` points (a power of two) giving split-complex spectra: size / 2
    + 1 bins, real and imaginary parts in separate arrays, which the multiply-accumulate loops
    vectorise best. Backed by FFTW in single precision with plans made once here; executing
    them is safe from any number of threads at once, with arrays aligned to
    AlignedFloats::alignment. Neither direction scales: a forward and an inverse transform
    multiply by `size`.

    Small sizes run FFTW's complex transform of half the size whole, on the even samples as
    real and the odd ones as imaginary parts, through the caller's work array; a pass of ours
    separates the halves into the split spectrum and joins them back (FFTW's real transforms
    make the same pass, in a loop that cost as much as the complex transform, and its split
    plans are slower still). From stagedFrom points on, a transform is made of
    steps that may run in different calls (the engine spreads a large partition's transforms
    over the head blocks of its period, so that no call carries one whole): by decimation in
    time, four real transforms of a quarter of the size, of every fourth sample, and a radix-4
    pass between them and the spectrum. The whole forward() and inverse() run the same steps
    in one go, so a transform gives the same bits whether its steps ran together or apart.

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
    int getWorkSize() const noexcept { return staged ? getStateSize() : 2 * getNumBins(); }

    /** time: size samples (left untouched); re, im: getNumBins() values each. */
    void forward (const float* time, float* re, float* im, float* work) const noexcept;

    /** time receives size samples. */
    void inverse (const float* re, const float* im, float* time, float* work) const noexcept;

    static constexpr int stagedFrom = 1024;
    static constexpr int radix = 4;

    bool isStaged() const noexcept { return staged; }
    int getNumForwardSteps() const noexcept { return staged ? radix + 2 : 1; }
    int getNumInverseSteps() const noexcept { return staged ? radix + 3 : 1; }

    /** Floats a staged transform keeps between its steps (the caller's, aligned). */
    int getStateSize() const noexcept { return radix * quarterStride; }

    /** Step `step` of a staged forward transform, steps in order: the first reads the size
        samples of time (no other step does), the last two write the spectrum to re and im;
        between them the transform lives in state. */
    void forwardStep (int step, const float* time, float* re, float* im, float* state) const noexcept;

    /** Step `step` of a staged inverse transform: the first two read re and im (which must not
        change until both ran) into state, the next ones write the quarters' samples to
        quarters (size floats, aligned; it may be where re and im were), the last writes samples
        [firstSample, size) of time from them. */
    void inverseStep (int step, const float* re, const float* im, float* state, float* quarters, float* time,
                      int firstSample) const noexcept;

private:
    void separateHalves (const float* z, float* re, float* im) const noexcept;
    void joinHalves (const float* re, const float* im, float* z) const noexcept;
    void combine (int half, float* re, float* im, const float* state) const noexcept;
    void split (int half, const float* re, const float* im, float* state) const noexcept;

    int size = 0;
    // Small sizes: complex transforms of size / 2 points, and the twiddles of the pass that
    // separates their halves, exp(-2 pi i k / size) for k = 0 ... size / 2.
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;

    // Staged sizes: each quarter's spectrum in quarterStride floats of the state; the forward
    // quarter transforms run in place, the inverse ones out of place.
    bool staged = false;
    int quarter = 0, quarterStride = 0;
    void* quarterForward = nullptr;
    void* quarterInverse = nullptr;
    AlignedFloats twiddleRe, twiddleIm; // staged: exp(-2 pi i r j / size) at (r - 1) * (quarter / 2 + 1) + j
};
