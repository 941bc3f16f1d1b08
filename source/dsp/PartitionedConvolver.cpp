#include "dsp/PartitionedConvolverLayout.h"
#include "dsp/SpectralProducts.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Audio thread: process() and what only it calls: taking kernels from the mailboxes, the input
// entering the ring and the mirror, and each output read from the rings. Every output adds
// the sizes in one fixed order and zeroes the ring places it read, so its bits do not depend
// on when the schedule made them; nothing here or in what it calls allocates, locks, waits
// or calls the system. It
// drives the planner (PartitionedConvolverSchedule.cpp), priming (PartitionedConvolverPriming.cpp)
// and the spectra store (PartitionedConvolverSpectra.cpp); the other threads' work is in
// PartitionedConvolverPreparation.cpp, PartitionedConvolverKernelMaking.cpp and
// PartitionedConvolverHistory.cpp.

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
        transformedSizesStale = true;
    for (int slot = 0; slot < numSlots; ++slot)
        jassert (current[(size_t) slot] == nullptr || current[(size_t) slot]->layoutId == layout->id);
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
    for (size_t r = 0; r < outputRings.size(); ++r)
        ringClearedTo[r] = (int) outputRings[r].size();

    position = 0;
    inputMirror.restart();
    ranLastCall.fill (false);
    unheardUntil.fill (0);
}

/** A size is transformed while a running slot's kernel reaches it: a slot that rests (an
    echo switched off, a pending slot between crossfades holding the kernel it handed over)
    costs nothing. The periods a slot needs when it runs again are transformed from the mirror
    when first used. */
void PartitionedConvolver::updateTransformedSizes (uint32_t runningSlots) noexcept
{
    // The head size is always transformed: every block needs it.
    for (size_t l = 1; l < levels.size(); ++l)
    {
        levels[l].transforming = false;
        for (int slot = 0; slot < numSlots; ++slot)
            if (((runningSlots >> slot) & 1u) != 0 && current[(size_t) slot] != nullptr
                && current[(size_t) slot]->segments[l] > 0)
                levels[l].transforming = true;
    }
    transformedFor = runningSlots;
    transformedSizesStale = false;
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
    const auto running = startRunningSlots (outputs);
    clearRestingRings (running);

    // In runs that end at head-block boundaries: the scheduled work happens at a block's first sample.
    for (int done = 0; done < numSamples;)
    {
        const int count = processRun (input + done, outputs, done, numSamples - done, running);
        position += count;
        done += count;
    }
}

/** The slots whose outputs are all given run in this call (a bit each); one that did not run
    last call, or has a new kernel, is primed first. */
uint32_t PartitionedConvolver::startRunningSlots (const float* const* outputs) noexcept
{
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
        if (ranLastCall[(size_t) slot] && ! runs)
            restingRingsToClear = true;
        ranLastCall[(size_t) slot] = runs;
    }
    if (transformedSizesStale || running != transformedFor)
        updateTransformedSizes (running);
    return running;
}

/** Up to the end of the head block that holds position: its scheduled work when the run starts
    it, the input into the history, every running output. Returns the samples done. */
int PartitionedConvolver::processRun (const float* input, float* const* outputs, int offset, int available,
                                      uint32_t running) noexcept
{
    const int head = layout->headSize;
    const auto blockStart = position - position % head;
    const auto blockEnd = blockStart + head;
    const int count = (int) std::min<int64_t> (available, blockEnd - position);
    const bool atBlockStart = position == blockStart;
    const bool wholeBlock = atBlockStart && count == head;
    jassert (count > 0);

    if (atBlockStart)
        runHeadBlock (blockStart, running);

    // A block split across calls: the head's later segments now, its first one per sample.
    if (atBlockStart && ! wholeBlock)
        for (int o = 0; o < layout->numOutputs; ++o)
            if (((running >> (o / channelsPerSlot)) & 1u) && current[(size_t) (o / channelsPerSlot)] != nullptr)
                accumulateLevel (0, blockEnd, o, 1, blockStart);

    enterInput (input, count);

    if (wholeBlock)
        computeSpectrum (0, blockEnd);
    else
        readInput (blockStart - head, (int) (position - blockStart) + head + count, scratch->head);

    bool headPairReady = false;
    for (int o = 0; o < layout->numOutputs; ++o)
        if (((running >> (o / channelsPerSlot)) & 1u) != 0)
            writeOutput (o, outputs[o] + offset, count, wholeBlock, headPairReady);
    return count;
}

/** The input joins the ring the audio thread reads and the mirror kernel makers read. */
void PartitionedConvolver::enterInput (const float* input, int count) noexcept
{
    // The mirror is written as the ring is, so that it reaches as far back from any block.
    inputMirror.write (position, input, count);
    const auto at = position & ((int64_t) layout->inputRingSize - 1);
    const int first = (int) std::min<int64_t> (count, layout->inputRingSize - at);
    std::memcpy (inputRing.data() + at, input, (size_t) first * sizeof (float));
    if (first < count)
        std::memcpy (inputRing.data(), input + first, (size_t) (count - first) * sizeof (float));
}

/** One running output's count samples from position on: the sizes' rings, the head's block
    when the run is a whole one, the head's first partition by FIR when it is not. */
void PartitionedConvolver::writeOutput (int o, float* destination, int count, bool wholeBlock,
                                        bool& headPairReady) noexcept
{
    const auto* kernel = current[(size_t) (o / channelsPerSlot)];
    const int head = layout->headSize;
    const float* headOutput = wholeBlock && kernel != nullptr ? wholeHeadBlock (o, headPairReady) : nullptr;
    addLevelOutputs (o, destination, count, headOutput);

    if (! wholeBlock && kernel != nullptr && kernel->headTaps > 0)
        SpectralProducts::addDirectConvolution (destination, scratch->head + head + (position % head),
                                                kernel->head.data() + (size_t) ((o % channelsPerSlot) * head),
                                                kernel->headTaps, count);
}

/** A whole block's head output, or null while the head's sums hold no product. It goes
    straight to the output: its place in the ring holds nothing (only split blocks write
    there), so adding it there first and reading it back would only move memory, which in a
    session of many instances is no longer in the caches. Both channels' sums are made with
    the first (the second's wait beside them in the work space) and each is transformed back
    when its channel is written. */
const float* PartitionedConvolver::wholeHeadBlock (int o, bool& headPairReady) noexcept
{
    const auto& level = layout->levels[0];
    const auto stride = (size_t) level.binsPadded;
    const int channel = o % channelsPerSlot;
    if (channel == 0)
        headPairReady = accumulateHeadPair (o / channelsPerSlot, position - position % level.size + level.size,
                                            scratch->accRe, scratch->accIm, scratch->accRe + stride, scratch->accIm + stride);
    if (! headPairReady)
        return nullptr;
    const auto offset = (size_t) channel * stride;
    level.fft->inverse (scratch->accRe + offset, scratch->accIm + offset, scratch->time, scratch->work);
    return scratch->time + level.size;
}

/** Adds each size's output to destination in a fixed order, whenever the schedule did its work:
    the sum is the same to the last bit for every schedule phase. A ring place read is zeroed
    for the next time round. A size the kernel does not reach has written nothing since the
    slot was primed. */
void PartitionedConvolver::addLevelOutputs (int o, float* destination, int count, const float* headOutput) noexcept
{
    const auto* kernel = current[(size_t) (o / channelsPerSlot)];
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
}
