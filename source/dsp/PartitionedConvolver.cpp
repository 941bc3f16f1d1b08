#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Audio thread: process() and what only it calls: taking kernels from the mailboxes, the
// input entering the ring and the mirror, and the output read from the rings. Nothing here
// allocates, locks, waits or calls the system. The planner, priming and the spectra store it
// drives are in PartitionedConvolverSchedule.cpp, PartitionedConvolverPriming.cpp and
// PartitionedConvolverSpectra.cpp; the other threads' work in PartitionedConvolverPreparation.cpp
// and PartitionedConvolverKernelMaking.cpp.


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
// Kernels installed since the last call replace the slots' ones (KernelMailbox.h); a slot
// that got one is primed before it runs.
void PartitionedConvolver::takeIncomingKernels() noexcept
{
    bool changed = false;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (! mailbox.hasMail ((size_t) slot))
            continue;
        if (! mailbox.canTake())
            break; // try again next call

        auto* kernel = mailbox.take ((size_t) slot);
        if (kernel == nullptr)
            continue;

        if (kernel->layoutId != layout->id)
        {
            mailbox.retire (kernel);
            continue;
        }

        if (current[(size_t) slot] != nullptr)
            mailbox.retire (current[(size_t) slot]);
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
    blockLoad = inputTransformLoad;
    for (auto& ring : outputRings)
        ring.clear();

    position = 0;
    inputMirror.restart();
    ranLastCall.fill (false);
    unheardUntil.fill (0);
}

void PartitionedConvolver::updateTransformedSizes() noexcept
{
    // The head size is always transformed: every block needs it.
    for (size_t l = 1; l < levels.size(); ++l)
    {
        levels[l].transforming = false;
        for (int slot = 0; slot < numSlots; ++slot)
            if (current[(size_t) slot] != nullptr && current[(size_t) slot]->segments[l] > 0)
                levels[l].transforming = true;
    }
}

void PartitionedConvolver::setUnheardFor (int slot, int samples) noexcept
{
    if (slot >= 0 && slot < numSlots)
        unheardUntil[(size_t) slot] = position + std::max (samples, 0);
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
            runHeadBlock (blockStart, running);

        // A block split across calls: the head's later segments now, its first one per sample.
        if (atBlockStart && ! wholeBlock)
            for (int o = 0; o < numOutputs; ++o)
                if (((running >> (o / channelsPerSlot)) & 1u) && current[(size_t) (o / channelsPerSlot)] != nullptr)
                    accumulateLevel (0, blockEnd, o, 1, blockStart);

        // The mirror is written as the ring is, so that it reaches as far back from any block.
        inputMirror.write (position, input + done, count);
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
            const float* headOutput = nullptr;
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
                    headOutput = scratch->time + head;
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
                if (l == 0 && headOutput != nullptr)
                {
                    // 0 + x, as the empty ring would have given (the sign of a zero included).
                    if (first)
                        for (int i = 0; i < count; ++i)
                            destination[i] = 0.0f + headOutput[i];
                    else
                        for (int i = 0; i < count; ++i)
                            destination[i] += 0.0f + headOutput[i];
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
