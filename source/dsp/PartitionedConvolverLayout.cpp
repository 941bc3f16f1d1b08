#include "dsp/PartitionedConvolverLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// Any thread: a pure function of the preparation's sizes, with no state of its own. It keeps
// the invariants listed on Layout (PartitionedConvolverLayout.h), the checkable ones asserted.

namespace
{
int nextPowerOfTwo (int64_t n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

PartitionedConvolver::Layout PartitionedConvolver::Layout::plan (int numSlots, int maxKernelLength, int headSize)
{
    headSize = std::clamp (nextPowerOfTwo (std::max (headSize, 16)), 16, largestPartition);
    maxKernelLength = std::max (maxKernelLength, 1);

    Layout made;
    made.headSize = headSize;
    made.maxKernelLength = maxKernelLength;
    made.numOutputs = numSlots * channelsPerSlot;

    // Each partition size starts at least twice its size into the kernel: its transforms for
    // one period can then be spread over the head blocks of the next period. A block costs at
    // most one transform of the largest size more than the average, so small heads (cheap
    // blocks) get a smaller largest size.
    const int largest = std::min (largestPartition, std::max (headSize, headSize * 32));
    int size = headSize;
    int64_t start = 0;
    while (start < maxKernelLength)
    {
        Level level;
        level.size = size;
        level.start = start;

        const int next = std::min (size * 4, largest);
        const auto remaining = (int64_t) maxKernelLength - start;
        int segments = (int) ((remaining + size - 1) / size);
        if (size < largest)
            segments = std::min (segments, (int) std::max<int64_t> (1, (2 * (int64_t) next - start + size - 1) / size));

        level.segments = segments;
        level.bins = size + 1;
        level.binsPadded = paddedBins (level.bins);
        level.fdlDepth = segments + (int) ((start + size - 1) / size) + 2;
        level.blocksPerPeriod = size / headSize;
        // Staggered, so that the input transforms of different sizes fall in different blocks.
        const auto levelIndex = (int) made.levels.size();
        level.inputBlock = levelIndex == 0 ? 0 : std::min (levelIndex, level.blocksPerPeriod - 1);
        level.transformCost = (float) (size * std::log2 (2.0 * size));
        made.levels.push_back (std::move (level));

        // Time for a period's work to wait for the next period's head blocks.
        jassert (made.levels.size() == 1 || start >= 2 * (int64_t) size);
        start += (int64_t) segments * size;
        size = next;
    }

    made.longestPeriodBlocks = made.levels.back().blocksPerPeriod;
    made.inputRingSize = nextPowerOfTwo (3 * (int64_t) made.levels.back().size + 2 * headSize);
    for (auto& level : made.levels)
        level.outputRingSize = nextPowerOfTwo (level.start + 2 * (int64_t) headSize);
    return made;
}
