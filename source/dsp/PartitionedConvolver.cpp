#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The audio thread: the shared input history, the schedule, priming, taking kernels from the
// mailboxes and the output. Nothing here allocates, locks, waits or calls the system; what a
// kernel's maker does on its own thread (its spectra and its past periods) is in
// PartitionedConvolverSetup.cpp.

using SpectralProducts::addProduct;

namespace
{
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
} // namespace

//==============================================================================
// The kernel mailboxes: a builder's install() exchanges a kernel in, the audio thread takes it
// here at the start of a call and hands the one it replaces back through the retired queue,
// which only this thread writes; builders delete what it holds (releaseRetiredKernels).
void PartitionedConvolver::retire (Kernel* kernel) noexcept
{
    const auto written = retiredWrite.load (std::memory_order_relaxed);
    retired[written % retiredCapacity].store (kernel, std::memory_order_relaxed);
    retiredWrite.store (written + 1, std::memory_order_release);
}

void PartitionedConvolver::takeIncomingKernels() noexcept
{
    // The audio thread never waits on the mailboxes or the retired queue.
    static_assert (std::atomic<Kernel*>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

    bool changed = false;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& mailbox = incoming[(size_t) slot];
        if (mailbox.load (std::memory_order_relaxed) == nullptr)
            continue;

        // Room for the displaced kernel and a stray one; otherwise try again next call.
        const auto used = retiredWrite.load (std::memory_order_relaxed) - retiredRead.load (std::memory_order_acquire);
        if (used + 2 > (uint32_t) retiredCapacity)
            break;

        auto* kernel = mailbox.exchange (nullptr, std::memory_order_acq_rel);
        if (kernel == nullptr)
            continue;

        if (kernel->layoutId != layout->id)
        {
            retire (kernel);
            continue;
        }

        if (current[(size_t) slot] != nullptr)
            retire (current[(size_t) slot]);
        current[(size_t) slot] = kernel;
        needsPrime[(size_t) slot] = true;
        changed = true;
    }

    if (changed)
        updateTransformedSizes();
}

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
        SpectralProducts::addProductPair (started, re0, im0, re1, im1, x, h0, h1, stride, level.bins);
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
                SpectralProducts::addDirectConvolution (destination, scratch->head + head + (position - blockStart),
                                      kernel->head.data() + (size_t) ((o % channelsPerSlot) * head), kernel->headTaps, count);
        }

        position += count;
        done += count;
    }
}
