#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

// Audio thread: the input ring, the spectra store (each input period of a partition size
// transformed once for every slot) and the products that turn stored spectra into output
// blocks in the output rings. A stored spectrum is marked with the period it holds only once
// it is whole, so a reader never uses a half-made one; nothing here allocates, locks or waits.

using SpectralProducts::addProduct;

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
    // The ring still holds the whole window.
    jassert (periodEnd - n >= position + layout->headSize - layout->inputRingSize);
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
        continueSpectrum (l, state.inputBlock);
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
    const int due = std::min (steps, (blockOfPeriod - state.inputBlock + 1) * steps / state.forwardBlocks);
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

/** The input spectrum of a period of one partition size. A size no running slot's kernel
    reached was not transformed meanwhile (see updateTransformedSizes): the periods a kernel
    that arrives or runs again needs are transformed from the mirror when first used, to the
    same bits as the schedule's own. */
const float* PartitionedConvolver::inputSpectrum (size_t l, int64_t period) noexcept
{
    const auto& level = layout->levels[l];
    auto& state = levels[l];
    const auto place = (size_t) (period % level.fdlDepth);
    float* re = state.spectra.data() + place * 2 * (size_t) level.binsPadded;
    if (state.spectrumPeriods[place] != period)
    {
        const int n = 2 * level.size;
        jassert (period * level.size <= position + layout->headSize); // its input has entered
        inputMirror.read (period * level.size - n, n, scratch->time);
        level.fft->forward (scratch->time, re, re + level.binsPadded, scratch->work);
        state.spectrumPeriods[place] = period;
    }
    return re;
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
    // Reaching round the ring would land on samples not played yet.
    jassert (blockStart + n <= position + level.outputRingSize);
    const auto mask = (int64_t) level.outputRingSize - 1;
    float* ring = outputRing (l, output);
    ringClearedTo[ringIndex (l, output)] = 0;
    if (! ranLastCall[(size_t) (output / channelsPerSlot)])
        restingRingsToClear = true; // deferred work for a slot that has stopped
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
