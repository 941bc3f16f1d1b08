#include "dsp/PartitionedConvolverLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 #define LUMIVOX_HAS_MXCSR 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
 // The hot loops get an AVX2/FMA version as well, picked once when the library loads; the rest of
 // the build stays baseline. A flag rather than an ELF indirect function, which PE lacks.
 #define LUMIVOX_WIDE_VERSION __attribute__ ((target ("arch=x86-64-v3")))
 #define LUMIVOX_HAS_WIDE_VERSION 1
#else
 #define LUMIVOX_HAS_WIDE_VERSION 0
#endif


// The audio thread: the shared input history, the schedule, priming and the output.

namespace
{
/** Flushes denormals for the call: the tails of decaying kernels would otherwise crawl. */
class FlushDenormals
{
public:
#if LUMIVOX_HAS_MXCSR
    FlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (saved); }

private:
    unsigned saved;
#endif
};

#if LUMIVOX_HAS_WIDE_VERSION
const bool wideVectors = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("x86-64-v3") != 0;
}();
#endif

/** Points an engine at a shared set of transform work space for a process() call, or at its own. */
class ScratchLease
{
public:
    ScratchLease (const TransformScratch*& used, const TransformScratch& own) noexcept
        : shared (SharedTransformScratch::take (index))
    {
        used = shared != nullptr ? shared : &own;
    }
    ~ScratchLease()
    {
        if (shared != nullptr)
            SharedTransformScratch::giveBack (index);
    }
    ScratchLease (const ScratchLease&) = delete;
    ScratchLease& operator= (const ScratchLease&) = delete;

private:
    int index = -1;
    const TransformScratch* shared = nullptr;
};

/** Calls body's wide instantiation when the processor has AVX2 and FMA, else its baseline one. */
#if LUMIVOX_HAS_WIDE_VERSION
 #define LUMIVOX_DISPATCH(name, ...) (wideVectors ? name##Wide (__VA_ARGS__) : name##Baseline (__VA_ARGS__))
 #define LUMIVOX_DEFINE_VERSIONS(name, params, args)                         \
    LUMIVOX_WIDE_VERSION void name##Wide params noexcept { name##Body args; } \
    void name##Baseline params noexcept { name##Body args; }
#else
 #define LUMIVOX_DISPATCH(name, ...) name##Baseline (__VA_ARGS__)
 #define LUMIVOX_DEFINE_VERSIONS(name, params, args) void name##Baseline params noexcept { name##Body args; }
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

/** Adds one partition's product to the sums, or starts them with it. Every path that sums
    products (the audio thread's and a maker's) goes through here, so they agree to the bit. */
inline void addProduct (bool started, float* accRe, float* accIm, const float* x, const float* h, size_t stride,
                        int bins) noexcept
{
    if (started)
        LUMIVOX_DISPATCH (multiplyAccumulate, accRe, accIm, x, x + stride, h, h + stride, bins);
    else
        LUMIVOX_DISPATCH (multiply, accRe, accIm, x, x + stride, h, h + stride, bins);
}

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

//==============================================================================
void PartitionedConvolver::reset() noexcept
{
    if (layout == nullptr)
        return;

    inputRing.clear();
    for (auto& level : levels)
    {
        level.spectra.clear();
        std::fill (level.spectrumPeriods.begin(), level.spectrumPeriods.end(), -1);
        level.plannedPeriodEnd = -1;
        level.forwardPeriodEnd = -1;
        std::fill (level.plans.begin(), level.plans.end(), PiecePlan {});
        std::fill (level.deferredCount.begin(), level.deferredCount.end(), 0);
        level.deferredTotal = 0;
    }
    tickLoad = inputTransformLoad;
    for (auto& ring : outputRings)
        ring.clear();

    position = 0;
    mirroredUpTo.store (0, std::memory_order_relaxed);
    mirrorWriting.store (0, std::memory_order_relaxed);
    historyGeneration.fetch_add (1, std::memory_order_release);
    ranLastCall.fill (false);
    unheardUntil.fill (0);
}

void PartitionedConvolver::readInput (int64_t from, int count, float* destination) const noexcept
{
    const auto mask = (int64_t) layout->inputRingSize - 1;
    const int first = (int) std::min<int64_t> (count, layout->inputRingSize - (from & mask));
    std::memcpy (destination, inputRing.data() + (from & mask), (size_t) first * sizeof (float));
    if (first < count)
        std::memcpy (destination + first, inputRing.data(), (size_t) (count - first) * sizeof (float));
}

/** The input window of the period that ends at periodEnd, contiguous. */
const float* PartitionedConvolver::inputWindow (size_t l, int64_t periodEnd) noexcept
{
    const int n = 2 * layout->levels[l].size;
    // Straight from the ring unless the window wraps (it starts on a multiple of the partition
    // size, so it has the alignment the plans were made for).
    const auto at = (periodEnd - n) & ((int64_t) layout->inputRingSize - 1);
    if (at + n > layout->inputRingSize)
    {
        readInput (periodEnd - n, n, scratch->time);
        return scratch->time;
    }
    return inputRing.data() + at;
}

void PartitionedConvolver::computeSpectrum (size_t l, int64_t periodEnd) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    if (state.staged)
    {
        // Its steps run over this and the next head blocks (continueSpectrum).
        state.forwardPeriodEnd = periodEnd;
        state.forwardDone = 0;
        continueSpectrum (l, state.inputTick);
        return;
    }

    const auto period = periodEnd / level.size;
    const auto place = (size_t) (period % level.fdlDepth);
    float* re = state.spectra.data() + place * 2 * (size_t) level.binsPadded;
    level.fft->forward (inputWindow (l, periodEnd), re, re + level.binsPadded, scratch->work);
    state.spectrumPeriods[place] = period;
}

/** The steps of a staged input transform due by this head block of its period: an equal share
    in each of forwardBlocks blocks. Its spectrum's place counts as empty from the first step
    that writes it until the last: a reader in between transforms it whole from the mirror, to
    the same bits. */
void PartitionedConvolver::continueSpectrum (size_t l, int blockOfPeriod) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto periodEnd = state.forwardPeriodEnd;
    const int steps = level.fft->getNumForwardSteps();
    const int due = std::min (steps, (blockOfPeriod - state.inputTick + 1) * steps / state.forwardBlocks);
    const auto period = periodEnd / level.size;
    const auto place = (size_t) (period % level.fdlDepth);
    float* re = state.spectra.data() + place * 2 * (size_t) level.binsPadded;

    for (; state.forwardDone < due; ++state.forwardDone)
    {
        const int step = state.forwardDone;
        if (step >= RealFft::radix && state.spectrumPeriods[place] != period)
            state.spectrumPeriods[place] = -1;
        level.fft->forwardStep (step, step == 0 ? inputWindow (l, periodEnd) : nullptr, re, re + level.binsPadded,
                                state.forwardState.data());
    }
    if (state.forwardDone == steps)
    {
        state.spectrumPeriods[place] = period;
        state.forwardPeriodEnd = -1;
    }
}

/** The input spectrum of a period of one partition size. A size no kernel reached was not
    transformed meanwhile (see updateTransformedSizes): the periods a newly arrived kernel needs
    are transformed from the mirror when first used, to the same bits as the schedule's own. */
const float* PartitionedConvolver::inputSpectrum (size_t l, int64_t period) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto place = (size_t) (period % level.fdlDepth);
    float* re = state.spectra.data() + place * 2 * (size_t) level.binsPadded;
    if (state.spectrumPeriods[place] != period)
    {
        const int n = 2 * level.size;
        readMirror (period * level.size - n, n, scratch->time);
        level.fft->forward (scratch->time, re, re + level.binsPadded, scratch->work);
        state.spectrumPeriods[place] = period;
    }
    return re;
}

void PartitionedConvolver::readMirror (int64_t from, int count, float* destination) const noexcept
{
    const auto mask = inputMirrorSize - 1;
    for (int i = 0; i < count; ++i)
        destination[i] = from + i < 0 ? 0.0f : inputMirror[(size_t) ((from + i) & mask)].load (std::memory_order_relaxed);
}

/** Adds segments [first, last) of one partition size's products for the period that ends at
    periodEnd to the sums (which start with the first product unless started); false while
    the sums hold no product. */
bool PartitionedConvolver::accumulateSegments (size_t l, int64_t periodEnd, int output, int first, int last,
                                               float* accRe, float* accIm, bool started) noexcept
{
    const auto* kernel = current[(size_t) (output / channelsPerSlot)];
    const int channel = output % channelsPerSlot;
    const auto& level = layout->levels[l];
    const int segments = kernel->segments[l];
    const int firstStored = kernel->firstSegments[l];
    const auto period = periodEnd / level.size;
    const auto stride = (size_t) level.binsPadded;

    // The head from its first segment on; larger sizes from their last segment back, so that
    // the product of the newest input spectrum comes last and the others need not wait for it.
    const int from = std::max (first, firstStored), to = std::min (last, segments);
    for (int i = 0; i < to - from; ++i)
    {
        const int m = l == 0 ? from + i : to - 1 - i;
        const auto p = period - m;
        if (p <= 0)
            continue; // spectra before the first sample are silent

        const float* x = inputSpectrum (l, p);
        const float* h = kernel->spectra->data() + kernel->spectrumOffset (l, channel, m, stride);
        addProduct (started, accRe, accIm, x, h, stride, level.bins);
        started = true;
    }
    return started;
}

/** The head's sums of both channels of a slot for the whole block that ends at periodEnd, in
    one pass over the input spectra (see multiplyPair); false while they hold no product. */
bool PartitionedConvolver::accumulateHeadPair (int slot, int64_t periodEnd, float* re0, float* im0, float* re1,
                                               float* im1) noexcept
{
    const auto* kernel = current[(size_t) slot];
    const auto& level = layout->levels[0];
    const auto period = periodEnd / level.size;
    const auto stride = (size_t) level.binsPadded;
    bool started = false;

    for (int m = kernel->firstSegments[0]; m < kernel->segments[0]; ++m)
    {
        const auto p = period - m;
        if (p <= 0)
            break; // spectra before the first sample are silent

        const float* x = inputSpectrum (0, p);
        const float* h0 = kernel->spectra->data() + kernel->spectrumOffset (0, 0, m, stride);
        const float* h1 = kernel->spectra->data() + kernel->spectrumOffset (0, 1, m, stride);
        LUMIVOX_DISPATCH (multiplyPair, started, re0, im0, re1, im1, x, x + stride, h0, h0 + stride, h1, h1 + stride,
                          level.bins);
        started = true;
    }
    return started;
}

/** Transforms the sums back and adds them to the output ring of their size, from
    firstPosition on. */
void PartitionedConvolver::writeLevelOutput (size_t l, int64_t periodEnd, int output, const float* accRe,
                                             const float* accIm, int64_t firstPosition) noexcept
{
    float* time = scratch->time;
    layout->levels[l].fft->inverse (accRe, accIm, time, scratch->work);
    // The last half of the circular result is the linear one.
    addLevelBlock (l, periodEnd, output, time + layout->levels[l].size, firstPosition);
}

void PartitionedConvolver::addLevelBlock (size_t l, int64_t periodEnd, int output, const float* block,
                                          int64_t firstPosition) noexcept
{
    const auto& level = layout->levels[l];
    const int n = level.size;
    const auto blockStart = periodEnd - n + level.start;
    int skip = (int) std::clamp<int64_t> (firstPosition - blockStart, 0, n);
    const auto mask = (int64_t) level.outputRingSize - 1;
    float* ring = outputRing (l, output);
    while (skip < n)
    {
        const auto at = (blockStart + skip) & mask;
        const int count = (int) std::min<int64_t> (n - skip, level.outputRingSize - at);
        float* destination = ring + at;
        const float* from = block + skip;
        for (int i = 0; i < count; ++i)
            destination[i] += from[i];
        skip += count;
    }
}

/** Adds to the output ring, from firstPosition on, what segments firstSegment... of one
    partition size give for the block that ends period at periodEnd (the input period whose
    last spectrum ends there), all at once. */
void PartitionedConvolver::accumulateLevel (size_t l, int64_t periodEnd, int output, int firstSegment,
                                            int64_t firstPosition) noexcept
{
    float* accRe = scratch->accRe;
    float* accIm = scratch->accIm;
    if (accumulateSegments (l, periodEnd, output, firstSegment, std::numeric_limits<int>::max(), accRe, accIm, false))
        writeLevelOutput (l, periodEnd, output, accRe, accIm, firstPosition);
}

/** One planned piece of an output's work for the current period: its next run of segments
    into the sums it keeps between blocks, or (large sizes) its next steps of the inverse
    transform; the piece that ends the inverse adds the block to the output ring. Pieces run in
    order, so the sums add up in the same order as all at once, and the staged inverse gives
    the bits of a whole one. */
void PartitionedConvolver::runPlannedPiece (size_t l, int64_t periodEnd, int output, int64_t tick) noexcept
{
    auto& state = levels[l];
    auto& plan = state.plans[(size_t) output];
    const auto& level = layout->levels[l];
    const auto stride = (size_t) level.binsPadded;
    // Only sums that wait for a later piece need a place of their own.
    const bool ownSums = plan.pieces > 1;
    float* accRe = ownSums ? state.sums.data() + (size_t) output * 2 * stride : scratch->accRe;
    float* accIm = ownSums ? accRe + stride : scratch->accIm;

    if (plan.done < plan.productPieces)
    {
        // Pieces from the last segments back (see accumulateSegments).
        const auto* kernel = current[(size_t) (output / channelsPerSlot)];
        const int last = kernel->segments[l] - plan.done * plan.segmentsPerPiece;
        if (plan.done == 0)
            plan.anyInput = false;
        plan.anyInput = accumulateSegments (l, periodEnd, output, last - plan.segmentsPerPiece, last, accRe, accIm,
                                            plan.anyInput);
        if (++plan.done < plan.productPieces)
            return;
        if (! plan.anyInput)
            plan.done = plan.pieces; // silence: nothing to transform back
        else if (plan.pieces == plan.productPieces)
            writeLevelOutput (l, periodEnd, output, accRe, accIm, tick);
        return;
    }

    const int inversePieces = plan.pieces - plan.productPieces;
    const int piece = plan.done - plan.productPieces;
    const int steps = level.fft->getNumInverseSteps();
    float* transform = state.inverseStates.data() + (size_t) output * (size_t) level.fft->getStateSize();
    // The quarters of the result go where the sums were, which the first steps have read.
    for (int step = piece * steps / inversePieces; step < (piece + 1) * steps / inversePieces; ++step)
        level.fft->inverseStep (step, accRe, accIm, transform, accRe, scratch->time, level.size);
    if (++plan.done == plan.pieces)
        addLevelBlock (l, periodEnd, output, scratch->time + level.size, tick);
}

void PartitionedConvolver::runTick (int64_t tick, uint32_t runningSlots) noexcept
{
    const int head = layout->headSize;
    // A whole block of the call before may have transformed it already.
    if (levels[0].spectrumPeriods[(size_t) ((tick / head) % layout->levels[0].fdlDepth)] != tick / head)
        computeSpectrum (0, tick);

    const auto tickIndex = tick / head;
    for (size_t l = 1; l < layout->levels.size(); ++l)
    {
        const auto& level = layout->levels[l];
        auto& state = levels[l];
        const int i = (int) ((tick % level.size) / head);
        const auto periodEnd = tick - (int64_t) i * head;

        if (i == state.inputTick)
        {
            if (state.transforming)
                computeSpectrum (l, periodEnd);
            planLevel (l, periodEnd, tickIndex, runningSlots);
        }
        else if (state.forwardPeriodEnd == periodEnd)
        {
            continueSpectrum (l, i);
        }

        runDeferredWork (l, tick);

        if (state.plannedPeriodEnd != periodEnd)
            continue;

        for (int output = 0; output < layout->numOutputs; ++output)
        {
            const int slot = output / channelsPerSlot;
            if (((runningSlots >> slot) & 1u) == 0 || current[(size_t) slot] == nullptr)
                continue;
            const auto& plan = state.plans[(size_t) output];
            while (plan.done < plan.pieces
                   && state.pieceTicks[(size_t) (output * state.pieceCapacity + plan.done)] == tickIndex)
                runPlannedPiece (l, periodEnd, output, tick);
        }
    }

    tickLoad[(size_t) (tickIndex % layout->superTicks)] = inputTransformLoad[(size_t) (tickIndex % layout->superTicks)];
}

/** Spreads each running output's work for this period over the head blocks left in it: its
    products in pieces of about a transform's cost, one piece to each equal part of the period,
    each on the least busy block of its part, then the inverse transform with the last. The
    other sizes' work, planned before, is then avoided rather than piled onto. */
void PartitionedConvolver::planLevel (size_t l, int64_t periodEnd, int64_t tickIndex, uint32_t runningSlots) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto firstTick = tickIndex;
    const auto lastTick = periodEnd / layout->headSize + level.ticksPerPeriod - 1;
    const auto span = lastTick - firstTick + 1;

    state.plannedPeriodEnd = periodEnd;

    auto rotation = std::min (span - 1, (int64_t) (schedulePhase * (float) span));
    for (int output = 0; output < layout->numOutputs; ++output)
    {
        const int slot = output / channelsPerSlot;
        const auto* kernel = current[(size_t) slot];
        state.plans[(size_t) output] = {};
        if (((runningSlots >> slot) & 1u) != 0 && kernel != nullptr && kernel->segments[l] > 0)
            rotation = planPieces (l, output, firstTick, lastTick, rotation);
    }
}

/** Cuts the output's work for the planned period into pieces over head blocks firstTick to
    lastTick, one to each equal part of them, each on the least busy block of its part (ties go
    round from rotation). Returns the rotation for the next output. */
int64_t PartitionedConvolver::planPieces (size_t l, int output, int64_t firstTick, int64_t lastTick, int64_t rotation) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    auto& plan = state.plans[(size_t) output];
    const auto* kernel = current[(size_t) (output / channelsPerSlot)];
    const int segments = kernel->storedSegments (l);
    const auto span = lastTick - firstTick + 1;
    const auto load = [this] (int64_t tick) -> float& { return tickLoad[(size_t) (tick % layout->superTicks)]; };

    plan = {};
    plan.productPieces = std::min (state.pieceCapacity - state.inversePieces, (segments + segmentsPerPiece - 1) / segmentsPerPiece);
    plan.segmentsPerPiece = (segments + plan.productPieces - 1) / plan.productPieces;
    plan.pieces = plan.productPieces + state.inversePieces;

    // Each piece's part of the blocks is as wide as its share of the output's work, so that
    // the work, not the count of pieces, spreads evenly.
    const auto costOf = [&] (int piece)
    {
        if (piece >= plan.productPieces)
            return level.transformCost / (float) state.inversePieces;
        const int inPiece = std::min (plan.segmentsPerPiece, segments - piece * plan.segmentsPerPiece);
        return level.transformCost * (0.1f * (float) inPiece + (piece == plan.pieces - 1 ? 1.0f : 0.0f));
    };
    float total = 0.0f;
    for (int piece = 0; piece < plan.pieces; ++piece)
        total += costOf (piece);

    // A piece may also take a block of the next part when that is quieter (the other outputs'
    // pieces of this part are there), never one before the piece it follows. The last product
    // piece holds the newest input spectrum's product: not before that transform is done.
    const auto head = layout->headSize;
    const auto spectrumReady = state.forwardPeriodEnd >= 0 && state.forwardPeriodEnd == state.plannedPeriodEnd
                                   ? std::min (lastTick, state.plannedPeriodEnd / head + state.inputTick + state.forwardBlocks - 1)
                                   : firstTick;
    float before = 0.0f;
    auto previous = firstTick;
    for (int piece = 0; piece < plan.pieces; ++piece)
    {
        const float cost = costOf (piece);
        const auto partStart = std::min (lastTick, firstTick + (int64_t) ((float) span * before / total));
        before += cost;
        const auto partEnd = std::clamp (firstTick + (int64_t) ((float) span * before / total) - 1, partStart, lastTick);
        const auto from = std::max ({ previous, partStart, piece >= plan.productPieces - 1 ? spectrumReady : firstTick });
        const auto to = std::min (lastTick, std::max (from, partEnd + (partEnd - partStart + 1)));
        const auto width = to - from + 1;

        auto best = from + rotation % width;
        for (int64_t step = 1; step < width; ++step)
        {
            const auto candidate = from + (rotation + step) % width;
            if (load (candidate) < load (best))
                best = candidate;
        }
        rotation = best - from + 1;

        load (best) += cost;
        previous = best;
        state.pieceTicks[(size_t) (output * state.pieceCapacity + piece)] = best;
    }
    return rotation;
}

void PartitionedConvolver::setUnheardFor (int slot, int samples) noexcept
{
    if (slot >= 0 && slot < numSlots)
        unheardUntil[(size_t) slot] = position + std::max (samples, 0);
}

int64_t PartitionedConvolver::leastBusyTick (int64_t first, int64_t last) const noexcept
{
    auto best = first;
    for (auto t = first + 1; t <= last; ++t)
        if (tickLoad[(size_t) (t % layout->superTicks)] < tickLoad[(size_t) (best % layout->superTicks)])
            best = t;
    return best;
}

void PartitionedConvolver::runDeferredWork (size_t l, int64_t tick) noexcept
{
    auto& state = levels[l];
    if (state.deferredTotal == 0)
        return;
    const auto tickIndex = tick / layout->headSize;
    for (int output = 0; output < layout->numOutputs; ++output)
    {
        auto& count = state.deferredCount[(size_t) output];
        auto* work = state.deferred.data() + (size_t) (output * state.deferredCapacity);
        for (int i = 0; i < count;)
        {
            if (work[i].tick > tickIndex)
            {
                ++i;
                continue;
            }
            if (work[i].tick == tickIndex && current[(size_t) (output / channelsPerSlot)] != nullptr)
                accumulateLevel (l, work[i].periodEnd, output, 0, tick);
            work[i] = work[--count];
            --state.deferredTotal;
        }
    }
}

void PartitionedConvolver::prime (int slot) noexcept
{
    needsPrime[(size_t) slot] = false;
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        const auto output = (size_t) (slot * channelsPerSlot + c);
        for (size_t l = 0; l < levels.size(); ++l)
        {
            std::fill_n (outputRing (l, (int) output), layout->levels[l].outputRingSize, 0.0f);
            levels[l].deferredTotal -= levels[l].deferredCount[output];
            levels[l].deferredCount[output] = 0;
        }
    }

    if (current[(size_t) slot] == nullptr)
        return;

    // Redo what the other slots' schedule has already done for blocks not yet played.
    const auto now = position;
    const int head = layout->headSize;
    for (int c = 0; c < channelsPerSlot; ++c)
    {
        const int output = slot * channelsPerSlot + c;

        if (now % head != 0)
            accumulateLevel (0, now - now % head + head, output, 1, now);

        for (size_t l = 1; l < layout->levels.size(); ++l)
        {
            const auto& level = layout->levels[l];
            const auto& state = levels[l];
            for (auto periodEnd = now - now % level.size; periodEnd > now - level.start; periodEnd -= level.size)
            {
                if (periodEnd <= 0)
                    continue;

                if (periodEnd != state.plannedPeriodEnd && periodEnd + (int64_t) state.inputTick * head >= now)
                    continue; // not planned yet: the plan will include this slot

                // Its maker may have done it already, from the same history: a plan for it is
                // then dropped.
                if (const float* block = historyBlock (*current[(size_t) slot], l, periodEnd, c))
                {
                    if (periodEnd == state.plannedPeriodEnd)
                        levels[l].plans[(size_t) output] = {};
                    addLevelBlock (l, periodEnd, output, block, now);
                    continue;
                }

                if (periodEnd == state.plannedPeriodEnd)
                {
                    // Left to the plan when it still comes; otherwise missed or played with the
                    // old kernel, and put back into the plan while the period has blocks left.
                    auto& plan = levels[l].plans[(size_t) output];
                    const auto* pieceTicks = state.pieceTicks.data() + output * state.pieceCapacity;
                    const bool planCoversKernel = (int64_t) plan.productPieces * plan.segmentsPerPiece
                                               >= current[(size_t) slot]->storedSegments (l);
                    if (plan.pieces > 0 && plan.done == 0 && pieceTicks[0] * head >= now && planCoversKernel)
                        continue;

                    const auto nextTick = (now + head - 1) / head;
                    const auto lastTick = periodEnd / head + level.ticksPerPeriod - 1;
                    plan = {};
                    if (current[(size_t) slot]->segments[l] == 0)
                        continue;
                    // Output not heard before the period's blocks are over waits for the
                    // quietest block before it is, below; otherwise the period's blocks left
                    // share it, from the next one on (this one carries the priming).
                    const bool heardWithinThePeriod = unheardUntil[(size_t) slot] <= (lastTick + 1) * head;
                    if (nextTick <= lastTick && heardWithinThePeriod)
                    {
                        planPieces (l, output, std::min (nextTick + 1, lastTick), lastTick, 0);
                        continue;
                    }
                }

                // Work for output that is not heard yet can wait for a quieter head block
                // before it is: within the longest period, so that the load table sees it.
                const auto firstHeard = std::max (periodEnd - level.size + level.start, unheardUntil[(size_t) slot]);
                const auto nextTick = (now + head - 1) / head;
                const auto lastTick = std::min (firstHeard / head, nextTick + (int64_t) layout->superTicks - 1);
                auto& count = levels[l].deferredCount[(size_t) output];
                if (now % head == 0 && lastTick > nextTick && count < levels[l].deferredCapacity)
                {
                    const auto best = leastBusyTick (nextTick + 1, lastTick);
                    levels[l].deferred[(size_t) (output * levels[l].deferredCapacity + count++)] = { periodEnd, best };
                    ++levels[l].deferredTotal;
                    tickLoad[(size_t) (best % layout->superTicks)]
                        += level.transformCost * (1.0f + 0.1f * (float) current[(size_t) slot]->storedSegments (l));
                    continue;
                }

                accumulateLevel (l, periodEnd, output, 0, now);
            }
        }
    }
}

//==============================================================================
void PartitionedConvolver::mirrorInput (const float* input, int count) noexcept
{
    const auto mask = inputMirrorSize - 1;
    mirrorWriting.store (position + count, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < count; ++i)
        inputMirror[(size_t) ((position + i) & mask)].store (input[i], std::memory_order_relaxed);
    mirroredUpTo.store (position + count, std::memory_order_release);
}

const float* PartitionedConvolver::historyBlock (const Kernel& kernel, size_t level, int64_t periodEnd,
                                                 int channel) const noexcept
{
    if (kernel.historyBlocks.empty() || kernel.historyGeneration != historyGeneration.load (std::memory_order_relaxed))
        return nullptr;
    for (const auto& block : kernel.historyBlocks)
        if (block.periodEnd == periodEnd && (size_t) block.level == level && block.channel == channel)
            return kernel.historySamples.data() + block.offset;
    return nullptr;
}

/** Works out, on the maker's thread, the output blocks of the periods whose input is already
    in the mirror and that priming may need (those within the reach of each partition size's
    start), exactly as the audio thread would: its input spectra, products in the same order,
    the same transforms. Keeps nothing if the audio thread overwrote what was read, or reset. */
void PartitionedConvolver::precomputeHistory (Kernel& kernel) const
{
    if (layout == nullptr || inputMirror == nullptr)
        return;

    const auto generation = historyGeneration.load (std::memory_order_acquire);
    const auto upTo = mirroredUpTo.load (std::memory_order_acquire);
    if (upTo <= 0)
        return;

    const FlushDenormals flushDenormals;
    const auto& lay = *layout;
    const int largest = lay.levels.back().size;
    AlignedFloats time ((size_t) (2 * largest)), work ((size_t) std::max (2 * largest + 2, lay.levels.back().fft->getWorkSize()));
    AlignedFloats accRe ((size_t) lay.levels.back().binsPadded), accIm ((size_t) lay.levels.back().binsPadded);
    std::vector<Kernel::HistoryBlock> blocks;
    std::vector<float> samples;
    int64_t oldest = upTo;

    for (size_t l = 1; l < lay.levels.size(); ++l)
    {
        const auto& level = lay.levels[l];
        const int n = level.size;
        const int segments = kernel.segments[l];
        const int firstStored = kernel.firstSegments[l];
        if (segments == 0)
            continue;

        const auto newestPeriod = upTo / n;
        const int periods = (int) ((level.start + n - 1) / n) + 1;
        // The input periods the kept partitions multiply, for the periods worked out.
        const auto firstPeriod = std::max<int64_t> (1, newestPeriod - (periods - 1) - (segments - 1));
        const auto lastPeriod = newestPeriod - firstStored;
        if (lastPeriod < firstPeriod)
            continue;
        const auto stride = (size_t) level.binsPadded;
        AlignedFloats inputSpectra ((size_t) (lastPeriod - firstPeriod + 1) * 2 * stride);
        for (auto p = firstPeriod; p <= lastPeriod; ++p)
        {
            const auto from = p * n - 2 * n;
            readMirror (from, 2 * n, time.data());
            oldest = std::min (oldest, from);
            float* re = inputSpectra.data() + (size_t) (p - firstPeriod) * 2 * stride;
            level.fft->forward (time.data(), re, re + stride, work.data());
        }

        for (int k = 0; k < periods; ++k)
        {
            const auto period = newestPeriod - k;
            if (period <= 0)
                break;
            for (int c = 0; c < channelsPerSlot; ++c)
            {
                bool any = false;
                for (int m = segments - 1; m >= firstStored; --m) // the audio thread's order
                {
                    const auto p = period - m;
                    if (p <= 0)
                        continue;
                    const float* x = inputSpectra.data() + (size_t) (p - firstPeriod) * 2 * stride;
                    const float* h = kernel.spectra->data() + kernel.spectrumOffset (l, c, m, stride);
                    addProduct (any, accRe.data(), accIm.data(), x, h, stride, level.bins);
                    any = true;
                }
                if (! any)
                    continue;
                level.fft->inverse (accRe.data(), accIm.data(), time.data(), work.data());
                blocks.push_back ({ (int) l, period * n, c, samples.size() });
                samples.insert (samples.end(), time.data() + n, time.data() + 2 * n);
            }
        }
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    const auto writing = mirrorWriting.load (std::memory_order_relaxed);
    if (historyGeneration.load (std::memory_order_relaxed) != generation || oldest < writing - inputMirrorSize)
        return;

    kernel.historyBlocks = std::move (blocks);
    kernel.historySamples = std::move (samples);
    kernel.historyGeneration = generation;
}

void PartitionedConvolver::process (const float* input, float* const* outputs, int numSamples) noexcept
{
    if (layout == nullptr || numSamples <= 0 || input == nullptr)
        return;

    const FlushDenormals flushDenormals;
    const ScratchLease lease (scratch, ownScratch);
    takeIncomingKernels();

    uint32_t running = 0;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const bool runs = outputs != nullptr && outputs[slot * channelsPerSlot] != nullptr
                       && outputs[slot * channelsPerSlot + 1] != nullptr;
        if (runs)
        {
            running |= 1u << slot;
            if (! ranLastCall[(size_t) slot] || needsPrime[(size_t) slot])
                prime (slot);
        }
        ranLastCall[(size_t) slot] = runs;
    }

    const int head = layout->headSize;
    const auto inputMask = (int64_t) layout->inputRingSize - 1;
    const int numOutputs = numSlots * channelsPerSlot;

    int done = 0;
    bool headPairReady = false;
    while (done < numSamples)
    {
        const auto blockStart = position - position % head;
        const auto blockEnd = blockStart + head;
        const int count = (int) std::min<int64_t> (numSamples - done, blockEnd - position);
        const bool atBlockStart = position == blockStart;
        const bool wholeBlock = atBlockStart && count == head;

        if (atBlockStart)
            runTick (blockStart, running);

        // A block split across calls: the head's later segments now, its first one per sample.
        if (atBlockStart && ! wholeBlock)
            for (int o = 0; o < numOutputs; ++o)
                if (((running >> (o / channelsPerSlot)) & 1u) && current[(size_t) (o / channelsPerSlot)] != nullptr)
                    accumulateLevel (0, blockEnd, o, 1, blockStart);

        // The mirror is written as the ring is, so that it reaches as far back from any block.
        mirrorInput (input + done, count);
        {
            const auto at = position & inputMask;
            const int first = (int) std::min<int64_t> (count, layout->inputRingSize - at);
            std::memcpy (inputRing.data() + at, input + done, (size_t) first * sizeof (float));
            if (first < count)
                std::memcpy (inputRing.data(), input + done + first, (size_t) (count - first) * sizeof (float));
        }

        if (wholeBlock)
            computeSpectrum (0, blockEnd);
        else
            readInput (blockStart - head, (int) (position - blockStart) + head + count, scratch->head);

        for (int o = 0; o < numOutputs; ++o)
        {
            const int slot = o / channelsPerSlot;
            if (((running >> slot) & 1u) == 0)
                continue;

            const auto* kernel = current[(size_t) slot];
            // A whole block's head output goes straight to the output: its place in the ring
            // holds nothing (only split blocks write there), so adding it there first and
            // reading it back would only move memory, which in a session of many instances
            // is no longer in the caches.
            // Both channels' sums are made with the first (the second's wait beside them in
            // the work space) and each is transformed back when its channel is written.
            const float* headBlock = nullptr;
            if (wholeBlock && kernel != nullptr)
            {
                const auto stride = (size_t) layout->levels[0].binsPadded;
                const int channel = o % channelsPerSlot;
                if (channel == 0)
                    headPairReady = accumulateHeadPair (slot, blockEnd, scratch->accRe, scratch->accIm,
                                                        scratch->accRe + stride, scratch->accIm + stride);
                if (headPairReady)
                {
                    const auto offset = (size_t) channel * stride;
                    layout->levels[0].fft->inverse (scratch->accRe + offset, scratch->accIm + offset, scratch->time, scratch->work);
                    headBlock = scratch->time + head;
                }
            }

            // Each size in a fixed order, whenever the schedule did its work: the sum is the
            // same to the last bit for every schedule phase.
            // A size the kernel does not reach has written nothing since the slot was primed.
            float* destination = outputs[o] + done;
            const auto numLevels = levels.size();
            bool written = false;
            for (size_t step = 1; step <= numLevels; ++step)
            {
                const auto l = step % numLevels;
                if (kernel == nullptr || (l > 0 && kernel->segments[l] == 0))
                    continue;
                const auto& level = layout->levels[l];
                const bool first = ! written;
                written = true;
                if (l == 0 && headBlock != nullptr)
                {
                    // 0 + x, as the empty ring would have given (the sign of a zero included).
                    if (first)
                        for (int i = 0; i < count; ++i)
                            destination[i] = 0.0f + headBlock[i];
                    else
                        for (int i = 0; i < count; ++i)
                            destination[i] += 0.0f + headBlock[i];
                    continue;
                }
                float* ring = outputRing (l, o) + (position & (level.outputRingSize - 1));
                if (first)
                    std::memcpy (destination, ring, (size_t) count * sizeof (float));
                else
                    for (int i = 0; i < count; ++i)
                        destination[i] += ring[i];
                std::memset (ring, 0, (size_t) count * sizeof (float));
            }
            if (! written)
                std::memset (destination, 0, (size_t) count * sizeof (float));

            if (! wholeBlock && kernel != nullptr && kernel->headTaps > 0)
                LUMIVOX_DISPATCH (addDirectConvolution, destination, scratch->head + head + (position - blockStart),
                                      kernel->head.data() + (size_t) ((o % channelsPerSlot) * head), kernel->headTaps, count);
        }

        position += count;
        done += count;
    }
}
