#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>

// Kernel makers' threads: a new kernel's output blocks for the periods already past that
// priming will need, worked out from the input mirror exactly as the audio thread would (the
// same input spectra, products in the same order, the same transforms), so that priming only
// adds them. They are kept only if the mirror still held what was read when the work ended
// (InputMirror::unchangedSince), and used only with the history they were made from.

struct PartitionedConvolver::HistoryScratch
{
    AlignedFloats time, work, accRe, accIm;
    std::vector<Kernel::HistoryBlock> blocks;
    std::vector<float> samples;
    int64_t oldest = 0; // the oldest input sample read from the mirror
};

void PartitionedConvolver::precomputeHistory (Kernel& kernel) const
{
    if (layout == nullptr || ! inputMirror.isPrepared())
        return;

    const auto history = inputMirror.snapshot();
    if (history.upTo <= 0)
        return;

    const FlushDenormals flushDenormals;
    const auto& lay = *layout;
    const int largest = lay.levels.back().size;
    const auto bins = (size_t) lay.levels.back().binsPadded;
    HistoryScratch work { AlignedFloats ((size_t) (2 * largest)),
                          AlignedFloats ((size_t) std::max (2 * largest + 2, lay.levels.back().fft->getWorkSize())),
                          AlignedFloats (bins),
                          AlignedFloats (bins),
                          {},
                          {},
                          history.upTo };

    for (size_t l = 1; l < lay.levels.size(); ++l)
        precomputeLevel (kernel, l, history.upTo, work);

    if (! inputMirror.unchangedSince (history, work.oldest))
        return;

    kernel.historyBlocks = std::move (work.blocks);
    kernel.historySamples = std::move (work.samples);
    kernel.historyGeneration = history.generation;
}

/** The blocks of one partition size for the periods within reach of its start. */
void PartitionedConvolver::precomputeLevel (const Kernel& kernel, size_t l, int64_t upTo, HistoryScratch& work) const
{
    const auto& level = layout->levels[l];
    const int n = level.size;
    const int segments = kernel.segments[l];
    const int firstStored = kernel.firstSegments[l];
    if (segments == 0)
        return;

    const auto newestPeriod = upTo / n;
    const int periods = (int) ((level.start + n - 1) / n) + 1;
    // The input periods the kept partitions multiply, for the periods worked out.
    const auto firstPeriod = std::max<int64_t> (1, newestPeriod - (periods - 1) - (segments - 1));
    const auto lastPeriod = newestPeriod - firstStored;
    if (lastPeriod < firstPeriod)
        return;
    const auto stride = (size_t) level.binsPadded;
    AlignedFloats inputSpectra ((size_t) (lastPeriod - firstPeriod + 1) * 2 * stride);
    for (auto p = firstPeriod; p <= lastPeriod; ++p)
    {
        const auto from = p * n - 2 * n;
        inputMirror.read (from, 2 * n, work.time.data());
        work.oldest = std::min (work.oldest, from);
        float* re = inputSpectra.data() + (size_t) (p - firstPeriod) * 2 * stride;
        level.fft->forward (work.time.data(), re, re + stride, work.work.data());
    }

    for (int k = 0; k < periods; ++k)
    {
        const auto period = newestPeriod - k;
        if (period <= 0)
            break;
        for (int c = 0; c < channelsPerSlot; ++c)
            precomputeBlock (kernel, l, period, c, inputSpectra.data(), firstPeriod, work);
    }
}

/** One channel's block for the period: the products from the last segment back (the audio
    thread's order) and the inverse transform. spectra: the input spectra from firstPeriod on. */
void PartitionedConvolver::precomputeBlock (const Kernel& kernel, size_t l, int64_t period, int channel,
                                            const float* spectra, int64_t firstPeriod, HistoryScratch& work) const
{
    const auto& level = layout->levels[l];
    const auto stride = (size_t) level.binsPadded;
    bool any = false;
    for (int m = kernel.segments[l] - 1; m >= kernel.firstSegments[l]; --m)
    {
        const auto p = period - m;
        if (p <= 0)
            continue;
        const float* x = spectra + (size_t) (p - firstPeriod) * 2 * stride;
        const float* h = kernel.spectra->data() + kernel.spectrumOffset (l, channel, m, stride);
        SpectralProducts::addProduct (any, work.accRe.data(), work.accIm.data(), x, h, stride, level.bins);
        any = true;
    }
    if (! any)
        return;
    level.fft->inverse (work.accRe.data(), work.accIm.data(), work.time.data(), work.work.data());
    work.blocks.push_back ({ (int) l, period * level.size, channel, work.samples.size() });
    work.samples.insert (work.samples.end(), work.time.data() + level.size, work.time.data() + 2 * level.size);
}
